// vt58ctl watch on the fake clock: samples on the interval's slots, the log, losses counted.

#include "CtlRig.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

using namespace vt58;
using namespace vt58::test;
using codec::Bytes;

class TstCtlWatch : public QObject {
    Q_OBJECT
private slots:
    void watchSamplesOnItsIntervalAndCountsLosses();
    void aLogThatCannotBeWrittenStopsBeforeSending();
    void aLateSampleTakesTheNextSlotWithoutABurst();
};

void TstCtlWatch::watchSamplesOnItsIntervalAndCountsLosses()
{
    QTemporaryDir dir;
    const std::string csv = dir.filePath("log.csv").toStdString();
    Rig r;
    r.bank.channel[0] = sim::RegisterBank::OpenCircuit;
    std::vector<std::int64_t> samplesAt;
    r.respond = [&](const Bytes& f) -> std::optional<Bytes> {
        if (f[3] == 0x05)
            samplesAt.push_back(r.clock.now());
        // The third sample's first read goes unanswered, retries included.
        if (samplesAt.size() == 3 && f[3] == 0x05)
            return std::nullopt;
        return r.handler.handle(f);
    };
    QCOMPARE(
        r.run({ "watch", "--port", "COM1", "--count", "4", "--interval", "2", "--csv", csv, "--retries", "0" }), 0);
    QCOMPARE(samplesAt, (std::vector<std::int64_t> { 0, 2000, 4000, 6000 }));
    std::ifstream in(csv);
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);)
        rows.push_back(line);
    QCOMPARE(rows.size(), std::size_t(5));
    QCOMPARE(QString::fromStdString(rows[0]),
        QString("time,ch1.raw,ch1.temp,ch2.raw,ch2.temp,module.raw,module.temp,status,response_ms"));
    QVERIFY(QString::fromStdString(rows[1]).startsWith("t+0,-2048,open,265,26.5,310,31.0,ok,"));
    QCOMPARE(QString::fromStdString(rows[3]), QString("t+4000,,,,,,,no answer,0"));
    QVERIFY(r.errText().contains("4 samples; frames sent 7, answered 6, lost 1 (14.3 %)"));
}

void TstCtlWatch::aLogThatCannotBeWrittenStopsBeforeSending()
{
    QTemporaryDir dir;
    Rig r;
    QCOMPARE(r.run({ "watch", "--port", "COM1", "--count", "1", "--csv", dir.path().toStdString() }),
        ctl::exitcode::FileError);
    QVERIFY(r.sio.callsOf("sio_open").empty());
    QVERIFY(oneLine(r.errText()));
}

void TstCtlWatch::aLateSampleTakesTheNextSlotWithoutABurst()
{
    Rig r;
    r.turnaroundMs = 1500; // each sample takes two replies of 1.5 s
    std::vector<std::int64_t> samplesAt;
    r.respond = [&](const Bytes& f) -> std::optional<Bytes> {
        if (f[3] == 0x05)
            samplesAt.push_back(r.clock.now());
        return r.handler.handle(f);
    };
    QCOMPARE(r.run({ "watch", "--port", "COM1", "--count", "3", "--interval", "2", "--timeout", "2000" }), 0);
    QCOMPARE(samplesAt, (std::vector<std::int64_t> { 0, 4000, 8000 }));
}

QTEST_APPLESS_MAIN(TstCtlWatch)
#include "tst_ctl_watch.moc"
