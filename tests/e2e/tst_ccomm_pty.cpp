// The serial port object end to end: real Qt timers, the Linux serial layer and a
// pseudo-terminal playing the module.

#include "Pty.h"
#include "codec/Module1.h"
#include "comm/TermiosSerial.h"
#include "comm/cComm.h"
#include "host/qt/QtClock.h"
#include "host/qt/QtTimer.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace vt58;
using codec::Bytes;
using comm::cComm;
using comm::PortMap;
using comm::TermiosSerial;
using test::PrivatePortMap;
using test::Pty;

class TstCCommPty : public QObject {
    Q_OBJECT
private slots:
    void listsTheMappedPortsThatOpen()
    {
        Pty one, three;
        PrivatePortMap ports;
        QVERIFY(ports.link(1, one.slavePath()));
        QVERIFY(ports.link(2, "/dev/ttyUSB-missing-device"));
        QVERIFY(ports.link(3, three.slavePath()));
        QTemporaryDir locks;
        TermiosSerial sio(PortMap::fromEnvironment(), locks.path().toStdString());
        TermiosSerial other(PortMap::fromEnvironment(), locks.path().toStdString());
        QCOMPARE(other.sio_open(3), 0);
        host::qt::QtClock clock;
        host::qt::QtTimer timer;
        cComm comm(sio, clock);
        comm.InitObject(timer);

        std::vector<std::int32_t> list;
        QCOMPARE(comm.GetComPortList(list), 1);
        QCOMPARE(list.size(), std::size_t(100));
        QCOMPARE(list[0], 1);
        QCOMPARE(list[1], 0);
        QVERIFY(!sio.isOpen(1));

        QCOMPARE(other.sio_close(3), 0);
        QCOMPARE(comm.GetComPortList(list), 2);
        QCOMPARE(list[1], 3);
    }

    void aRequestAndItsReplyOverAPty()
    {
        Pty module;
        QVERIFY(module.ok());
        PrivatePortMap ports;
        QVERIFY(ports.link(1, module.slavePath()));
        QTemporaryDir locks;
        TermiosSerial sio(PortMap::fromEnvironment(), locks.path().toStdString());
        host::qt::QtClock clock;
        host::qt::QtTimer timer;
        cComm comm(sio, clock);
        comm.InitObject(timer);
        int onComm = 0;
        auto sub = comm.OnComm.subscribe([&] { ++onComm; });

        QCOMPARE(comm.OpenComm(1, 9600, 0, 0), 0);
        QVERIFY(comm.PortOpen());
        QCOMPARE(sio.sio_getbaud(1), 9600);
        std::uint32_t writeTimeout = 0;
        QCOMPARE(sio.sio_GetWriteTimeouts(1, writeTimeout), 0);
        QCOMPARE(writeTimeout, 100u);

        Bytes request = *codec::GetByteArrForHexString("01 03 00 03 00 01", " ");
        codec::appendCRC(request);
        comm.SendData(request);
        QCOMPARE(codec::GetHEXString(module.read(9, 500)), std::string("01 03 00 03 00 01 74 0A"));

        const Bytes reply = *codec::GetByteArrForHexString("01 03 02 00 05 78 47", " ");
        QVERIFY(module.write(reply));
        QTRY_COMPARE(onComm, 1);
        QCOMPARE(comm.DataLen(), 7);
        QCOMPARE(comm.GetData(), reply);
        QCOMPARE(comm.DataLen(), 0);

        comm.CloseComm();
        QVERIFY(!sio.isOpen(1));
        QCOMPARE(onComm, 1);
    }
};

QTEST_GUILESS_MAIN(TstCCommPty)
#include "tst_ccomm_pty.moc"
