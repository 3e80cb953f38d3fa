// vt58ctl line on the fake clock, the simulator's request handler as the module: one verdict and
// one report row per module, however it takes the profile, and each module told by its ID.

#include "CtlRig.h"
#include "Hex.h"

#include "comm/Global.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

using namespace vt58;
using namespace vt58::test;
using codec::Bytes;

namespace {
// The module hears only at its own rate, as a UART does.
void hearsAtItsRate(Rig& r)
{
    r.respond = [&r](const Bytes& f) -> std::optional<Bytes> {
        if (comm::CodeToBaud(r.sio.port(1).baudCode) != sim::rateOfCode(r.bank.line.baudCode))
            return std::nullopt;
        return r.handler.handle(f);
    };
}

int rows(const std::string& report)
{
    std::ifstream in(report);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n - 1;
}

QStringList verdicts(const Rig& r)
{
    return r.outText().split('\n', Qt::SkipEmptyParts);
}
} // namespace

class TstCtlLine : public QObject {
    Q_OBJECT
private slots:
    void aModuleThatKeepsItsRateGetsOneVerdict();
    void aSwapQuickerThanTheProbeIsToldByTheId();
};

void TstCtlLine::aModuleThatKeepsItsRateGetsOneVerdict()
{
    QTemporaryDir dir;
    const std::string profile = dir.filePath("p.ini").toStdString();
    const std::string report = dir.filePath("r.csv").toStdString();
    std::ofstream(profile) << "[module]\nbaud=19200\nch1.type=J\n";
    Rig r;
    hearsAtItsRate(r);
    // It acknowledges the profile and keeps 9600 bit/s: the read-back at 19200 goes unanswered.
    r.behaviour.ignoreWrites = true;
    r.clock.at(30000, [&r] { r.stop = true; });
    QCOMPARE(r.run({ "line", profile, "--port", "COM1", "--report", report }), master::exitcode::Mismatch);
    QCOMPARE(verdicts(r).size(), 1);
    QVERIFY2(verdicts(r).front().startsWith("FAIL 14972: "), qPrintable(r.outText()));
    // Still on the line at its old rate: not taken off.
    QVERIFY2(!r.errText().contains("taken off"), qPrintable(r.errText()));
    QVERIFY(r.errText().contains("0 passed, 1 failed"));
    QCOMPARE(rows(report), 1);
}

void TstCtlLine::aSwapQuickerThanTheProbeIsToldByTheId()
{
    QTemporaryDir dir;
    const std::string profile = dir.filePath("p.ini").toStdString();
    const std::string report = dir.filePath("r.csv").toStdString();
    std::ofstream(profile) << "[module]\nch1.type=J\n";
    Rig r;
    const Bytes probe = hex("00 03 00 21 00 01");
    bool written = false;
    std::int64_t gapFrom = -1;
    r.respond = [&](const Bytes& f) -> std::optional<Bytes> {
        written = written || f[1] == 0x06 || f[1] == 0x10;
        // Taken off for 0.8 s from just after the first probe of the wait, then a fresh module
        // with another ID put on: one probe in between goes unanswered.
        if (written && Bytes(f.begin(), f.end() - 2) == probe && gapFrom < 0)
            gapFrom = r.clock.now() + 100;
        if (gapFrom >= 0 && r.clock.now() >= gapFrom) {
            if (r.clock.now() < gapFrom + 800)
                return std::nullopt;
            if (r.bank.hardwareId != 999) {
                r.bank = sim::RegisterBank {};
                r.bank.hardwareId = 999;
            }
        }
        return r.handler.handle(f);
    };
    r.clock.at(20000, [&r] { r.stop = true; });
    QCOMPARE(r.run({ "line", profile, "--port", "COM1", "--report", report }), 0);
    QCOMPARE(verdicts(r), (QStringList { "PASS 14972", "PASS 999" }));
    QCOMPARE(r.bank.sensorType[0], 1);
    QVERIFY2(r.errText().contains("module 14972 taken off, another one answers"), qPrintable(r.errText()));
    QCOMPARE(rows(report), 2);
}

QTEST_APPLESS_MAIN(TstCtlLine)
#include "tst_ctl_line.moc"
