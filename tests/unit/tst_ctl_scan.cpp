// vt58ctl scan on the fake clock and serial layer: the address scan's classes and the sweep
// over ports and rates.

#include "CtlRig.h"

#include "codec/Module1.h"
#include "comm/Global.h"

#include <QtTest>

using namespace vt58;
using namespace vt58::test;
using codec::Bytes;

class TstCtlScan : public QObject {
    Q_OBJECT
private slots:
    void addressScanClassifiesAndFlagsDuplicateIds();
    void sweepReportsEachPortAndRateThatAnswered();
    void sweepWithNoPortExitsThree();
    void findingsStreamAndCtrlCKeepsThem_data();
    void findingsStreamAndCtrlCKeepsThem();
    void sweepTriesTheFactorySettingsFirst();
    void progressOnATerminalOnly_data();
    void progressOnATerminalOnly();
    void onlyRepliesThatPassTheirCrcCount_data();
    void onlyRepliesThatPassTheirCrcCount();
};

void TstCtlScan::addressScanClassifiesAndFlagsDuplicateIds()
{
    Rig r;
    r.respond = [](const Bytes& f) -> std::optional<Bytes> {
        Bytes reply;
        if (f[0] == 3 || f[0] == 7)
            reply = { f[0], 0x03, 0x02, 0x12, 0x34 };
        else if (f[0] == 5)
            reply = { f[0], 0x83, 0x02 };
        else if (f[0] == 6)
            return Bytes { 6, 0x03, 0x02, 0x00, 0x01, 0x00, 0x00 };
        else
            return std::nullopt;
        codec::appendCRC(reply);
        return reply;
    };
    QCOMPARE(r.run({ "scan", "--port", "COM1", "--addresses", "1-8", "--format", "csv" }), 0);
    // Each row as it comes; the garbled address at the end, once the rest told a collision from
    // noise; the first of two modules with one ID is named again on stderr.
    QCOMPARE(r.outText(),
        QString("address,status,id,detail\n1,silent,,\n2,silent,,\n3,answered,4660,\n4,silent,,\n"
                "5,exception,,illegal data address\n7,answered,4660,same ID as address 3\n8,silent,,\n"
                "6,bad-crc,,two modules on one address answer at once?\n"));
    // One request per address, and three more at the one whose reply had a bad CRC.
    QCOMPARE(r.requests.size(), std::size_t(11));
    QVERIFY(r.errText().contains("addresses 3, 7 report one hardware ID"));
}

void TstCtlScan::sweepReportsEachPortAndRateThatAnswered()
{
    Rig r;
    r.sio.port(4);
    r.bank.line.address = 12;
    QCOMPARE(r.run({ "scan", "--format", "json" }), 0);
    // The fake layer ignores the rate, so the module answers at every one of them.
    const QString out = r.outText();
    QCOMPARE(out.count("\"port\": \"COM1\""), 10);
    QVERIFY(out.contains("{\"port\": \"COM1\", \"device\": \"\", \"baud\": 300, \"address\": 12}"));
    QVERIFY(!out.contains("56000"));
    QVERIFY(!out.contains("COM4"));
    QCOMPARE(r.requestTexts().count("00 03 00 00 00 05"), 10);
}

void TstCtlScan::sweepWithNoPortExitsThree()
{
    Rig r;
    r.sio.port(1).exists = false;
    QCOMPARE(r.run({ "scan" }), master::exitcode::PortFailed);
}

void TstCtlScan::findingsStreamAndCtrlCKeepsThem_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("printed");
    QTest::newRow("address scan, table") << QStringList { "scan", "--port", "COM1", "--addresses", "1-9" }
                                         << "1        answered   14972\n";
    QTest::newRow("address scan, json lines") << QStringList { "scan", "--port", "COM1", "--addresses", "1-9", "-f",
        "json" } << "{\"address\": 1, \"status\": \"answered\", \"id\": 14972, \"detail\": null}\n";
    QTest::newRow("sweep, csv") << QStringList { "scan", "-f", "csv" } << "port,device,baud,address\nCOM1,,9600,1\n";
}

void TstCtlScan::findingsStreamAndCtrlCKeepsThem()
{
    QFETCH(QStringList, args);
    QFETCH(QString, printed);
    Rig r;
    int probes = 0;
    r.respond = [&](const Bytes& f) -> std::optional<Bytes> {
        // Ctrl+C during the second request: what was found before it stays printed.
        if (++probes == 2)
            r.stop = true;
        return r.handler.handle(f);
    };
    std::vector<std::string> argv;
    for (const auto& a : args)
        argv.push_back(a.toStdString());
    QCOMPARE(r.run(argv), master::exitcode::Interrupted);
    QCOMPARE(r.outText(), printed);
    QVERIFY2(r.errText().contains("stopped as asked"), qPrintable(r.errText()));
    QVERIFY(oneLine(r.errText()));
}

void TstCtlScan::sweepTriesTheFactorySettingsFirst()
{
    Rig r;
    QCOMPARE(r.run({ "scan", "-f", "json" }), 0);
    QVERIFY(r.outText().startsWith("{\"port\": \"COM1\", \"device\": \"\", \"baud\": 9600, \"address\": 1}\n"));
    const auto ioctls = r.sio.callsOf("sio_ioctl");
    QVERIFY(!ioctls.empty());
    QCOMPARE(ioctls.front().args[1], std::int64_t(comm::BaudToCode(9600)));
    QCOMPARE(ioctls.front().args[2], std::int64_t(comm::BIT_8 | comm::STOP_1 | comm::P_NONE));
}

void TstCtlScan::progressOnATerminalOnly_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::newRow("terminal") << true;
    QTest::newRow("pipe or file") << false;
}

void TstCtlScan::progressOnATerminalOnly()
{
    QFETCH(bool, terminal);
    Rig r;
    r.terminal = terminal;
    QCOMPARE(r.run({ "scan", "--port", "COM1", "--addresses", "1-3" }), 0);
    const QString err = r.errText();
    QCOMPARE(err.contains("\r\033[K"), terminal);
    if (terminal) {
        QVERIFY2(err.contains("address 3 (2 of 3), 1 found, about "), qPrintable(err));
        // Erased before the summary, which stands on a clean line.
        QVERIFY(err.contains("\r\033[Kvt58ctl: 1 of 3 addresses answered on COM1\n"));
    } else {
        QCOMPARE(err, QString("vt58ctl: 1 of 3 addresses answered on COM1\n"));
    }
    QCOMPARE(r.outText(), QString("1        answered   14972\n"));
}

void TstCtlScan::onlyRepliesThatPassTheirCrcCount_data()
{
    QTest::addColumn<bool>("everyAddress"); // a garbled reply at every address, not only at the module's
    QTest::addColumn<int>("corrupt"); // replies garbled, from the first
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("summary");
    QTest::newRow("the module's replies all garbled")
        << false << 1000 << int(master::exitcode::NoAnswer)
        << "vt58ctl: 0 of 3 addresses answered on COM1, 1 more with garbled replies only\n";
    QTest::newRow("garbage at every address")
        << true << 1000 << int(master::exitcode::NoAnswer)
        << "vt58ctl: 0 of 3 addresses answered on COM1, 3 more with garbled replies only\n";
    QTest::newRow("one garbled reply, then a clean one")
        << false << 1 << 0 << "vt58ctl: 1 of 3 addresses answered on COM1\n";
}

void TstCtlScan::onlyRepliesThatPassTheirCrcCount()
{
    QFETCH(bool, everyAddress);
    QFETCH(int, corrupt);
    QFETCH(int, status);
    QFETCH(QString, summary);
    Rig r;
    r.corrupt = corrupt;
    if (everyAddress)
        r.respond = [](const Bytes& f) -> std::optional<Bytes> { return Bytes { f[0], 0x03, 0x02, 0x00, 0x01, 0, 0 }; };
    QCOMPARE(r.run({ "scan", "--port", "COM1", "--addresses", "1-3", "-f", "csv" }), status);
    const QString err = r.errText();
    QVERIFY2(err.startsWith(summary), qPrintable(err));
    // The rows say the same as the summary.
    const QString out = r.outText();
    QCOMPARE(int(out.count(",answered,")), summary.contains(" 1 of 3") ? 1 : 0);
    if (status != 0)
        QVERIFY2(err.contains("no address gave a reply with a valid CRC"), qPrintable(err));
}

QTEST_APPLESS_MAIN(TstCtlScan)
#include "tst_ctl_scan.moc"
