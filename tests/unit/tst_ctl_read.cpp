// vt58ctl read against the simulator's request handler on the fake clock: the requests it
// sends and what it prints.

#include "CtlRig.h"
#include "codec/Module1.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

using namespace vt58;
using namespace vt58::test;
using codec::Bytes;

class TstCtlRead : public QObject {
    Q_OBJECT
private slots:
    void readAllReadsNeighboursTogether();
    void readAsksNoMoreThanItShows();
    void aModuleThatRefusesBlocksIsReadFieldByFieldForTheRun();
};

void TstCtlRead::readAllReadsNeighboursTogether()
{
    Rig r;
    QCOMPARE(r.run({ "read", "--port", "COM1" }), 0);
    QCOMPARE(r.requestTexts(),
        (QStringList { "01 03 00 01 00 09", "01 03 00 21 00 09", "01 03 01 F4 00 02", "01 03 02 58 00 02" }));
    QVERIFY(r.outText().contains("ch1.temp     25.3 °C\n"));
    QVERIFY(r.outText().contains("module.temp  31.0 °C\n"));
    QVERIFY(r.outText().contains("stop         1\n"));
    QVERIFY(r.outText().contains("id           14972\n"));
}

void TstCtlRead::readAsksNoMoreThanItShows()
{
    Rig r;
    r.bank.channel[1] = sim::RegisterBank::OpenCircuit;
    QCOMPARE(r.run({ "read", "ch2.temp", "ch1.temp", "parity", "--port", "COM1", "--format", "json" }), 0);
    QCOMPARE(r.requestTexts(), (QStringList { "01 03 00 09 00 01", "01 03 00 28 00 02" }));
    QCOMPARE(r.outText(), QString("{\"ch2.temp\": null, \"ch1.temp\": 25.3, \"parity\": \"none\"}\n"));
}

void TstCtlRead::aModuleThatRefusesBlocksIsReadFieldByFieldForTheRun()
{
    QTemporaryDir dir;
    const std::string profile = dir.filePath("p.ini").toStdString();
    std::ofstream(profile) << "[module]\nbaud=9600\nstop=1\nch1.type=J\n";
    Rig r;
    // A module with gaps in its map: registers between its fields are illegal addresses.
    r.respond = [&r](const Bytes& f) -> std::optional<Bytes> {
        if (f[1] == 0x03 && (f[4] << 8 | f[5]) > 2) {
            Bytes refused { f[0], 0x83, 0x02 };
            codec::appendCRC(refused);
            return refused;
        }
        return r.handler.handle(f);
    };
    QCOMPARE(r.run({ "apply", profile, "--port", "COM1" }), 0);
    QCOMPARE(r.bank.sensorType[0], 1);
    const QStringList sent = r.requestTexts();
    QCOMPARE(sent.front(), QString("01 03 00 01 00 09"));
    // Refused once, then the window's requests, also for the read-back after the writes.
    QCOMPARE(sent.count("01 03 00 01 00 09"), 1);
    QVERIFY(sent.contains("01 03 00 03 00 01") && sent.contains("01 03 00 21 00 01"));
    QCOMPARE(sent.count("01 03 00 03 00 01"), 2);
}

QTEST_APPLESS_MAIN(TstCtlRead)
#include "tst_ctl_read.moc"
