// vt58ctl scan on the fake clock and serial layer: the address scan's classes and the sweep
// over ports and rates.

#include "CtlRig.h"
#include "codec/Module1.h"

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
    QCOMPARE(r.outText(),
        QString("address,status,id,detail\n1,silent,,\n2,silent,,\n3,answered,4660,same ID as address 7\n4,silent,,\n"
                "5,exception,,illegal data address\n6,bad-crc,,two modules on one address answer at once?\n"
                "7,answered,4660,same ID as address 3\n8,silent,,\n"));
    // One request per address, and three more at the one whose reply had a bad CRC.
    QCOMPARE(r.requests.size(), std::size_t(11));
    QVERIFY(r.errText().contains("report one hardware ID"));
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
    QCOMPARE(r.run({ "scan" }), ctl::exitcode::PortFailed);
}

QTEST_APPLESS_MAIN(TstCtlScan)
#include "tst_ctl_scan.moc"
