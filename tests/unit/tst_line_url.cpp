// Network lines named by URL, the Modbus TCP framing that a modbus-tcp:// line puts around RTU
// frames, and the simulator's --listen.

#include "Hex.h"
#include "codec/Mbap.h"
#include "comm/LineUrl.h"
#include "comm/TcpListener.h"

#include <QtTest>

using vt58::codec::Bytes;
using vt58::comm::LineUrl;
namespace mbap = vt58::codec::mbap;

// Checks how a line URL is split into kind, host and port, which hosts count as loopback, and how
// Modbus RTU frames are wrapped for TCP and unwrapped again. The URL tests work on text alone and
// open no connection. The framing tests go both ways: fromRtu() drops the CRC and puts a header in
// front, parse() takes one unit off the start of a stream and adds the CRC back. Bytes is declared
// to Qt's metatype system here, at global scope and ahead of the class, because the framing rows
// carry it in test columns.
Q_DECLARE_METATYPE(Bytes)

namespace {
using vt58::test::hex;
}

class TstLineUrl : public QObject {
    Q_OBJECT
private slots:
    void parses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        using K = LineUrl::Kind;
        QTest::newRow("tcp, IPv4") << "tcp://127.0.0.1:4001" << int(K::Tcp) << "127.0.0.1" << 4001;
        // The brackets belong to the URL and not to the host, so they are gone from the expected
        // value. text() has to put them back, or the second parse in parses() would fail.
        QTest::newRow("tcp, IPv6") << "tcp://[::1]:4001" << int(K::Tcp) << "::1" << 4001;
        QTest::newRow("tcp, host name, trailing slash") << "tcp://localhost:23/" << int(K::Tcp) << "localhost" << 23;
        // A modbus-tcp URL may leave out the port and gets 502; a tcp URL without one is refused,
        // as the first row of refuses_data() shows.
        QTest::newRow("modbus-tcp, port 502 by default")
            << "modbus-tcp://localhost" << int(K::ModbusTcp) << "localhost" << 502;
        QTest::newRow("modbus-tcp, IPv6 with a zone, default port")
            << "modbus-tcp://[::1%lo]" << int(K::ModbusTcp) << "::1%lo" << 502;
        QTest::newRow("rfc2217") << "rfc2217://127.0.0.1:4001" << int(K::Rfc2217) << "127.0.0.1" << 4001;
    }
    void parses()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, host);
        QFETCH(int, port);
        std::string error;
        const auto url = LineUrl::parse(text.toStdString(), &error);
        // Prints the parser's own message when a URL is refused unexpectedly.
        QVERIFY2(url, error.c_str());
        QCOMPARE(int(url->kind), kind);
        QCOMPARE(QString::fromStdString(url->host), host);
        QCOMPARE(url->port, port);
        QVERIFY(LineUrl::looksLikeUrl(text.toStdString()));
        // Written back, it reads the same.
        const auto again = LineUrl::parse(url->text());
        // The pointer-like check comes first so that a failed second parse ends the expression
        // before its parts are read.
        QVERIFY(again && again->host == url->host && again->port == url->port && again->kind == url->kind);
    }

    void refuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        // The second cell is a part of the message, not the whole of it, so the wording around it
        // may change while the reason stays pinned.
        QTest::newRow("tcp without a port") << "tcp://127.0.0.1"
                                            << "tcp:// needs a port";
        QTest::newRow("port 0") << "tcp://127.0.0.1:0"
                                << "from 1 to 65535";
        QTest::newRow("port too large") << "tcp://127.0.0.1:65536"
                                        << "from 1 to 65535";
        QTest::newRow("port not a number") << "tcp://127.0.0.1:40x1"
                                           << "from 1 to 65535";
        QTest::newRow("no host") << "tcp://:4001"
                                 << "names no usable host";
        // Without brackets nothing marks where the address ends: 4001 could be a port or one more
        // group of the address.
        QTest::newRow("IPv6 without brackets") << "tcp://::1:4001"
                                               << "in brackets";
        QTest::newRow("bracket not closed") << "tcp://[::1:4001"
                                            << "closing ']'";
        // One trailing slash is accepted, as in the localhost:23/ row above. Anything after it
        // makes "4001/x" count as a bad port, hence this message.
        QTest::newRow("a path after the port") << "tcp://127.0.0.1:4001/x"
                                               << "from 1 to 65535";
        QTest::newRow("a user in front") << "tcp://u@127.0.0.1:4001"
                                         << "names no usable host";
        QTest::newRow("other scheme") << "udp://127.0.0.1:4001"
                                      << "use tcp://, modbus-tcp:// or rfc2217://";
    }
    void refuses()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        std::string error;
        QVERIFY(!LineUrl::parse(text.toStdString(), &error));
        QVERIFY2(QString::fromStdString(error).contains(message), error.c_str());
    }

    void loopbackAddresses_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("all of 127/8") << "127.10.20.30" << true;
        QTest::newRow("::1") << "::1" << true;
        QTest::newRow("every IPv6 interface") << "::" << false;
        QTest::newRow("IPv4 loopback mapped to IPv6, warned of to be safe") << "::ffff:127.0.0.1" << false;
        // The host is judged by its text and not looked up, so a name is no loopback even if it
        // would resolve to one.
        QTest::newRow("a name") << "localhost" << false;
    }
    void loopbackAddresses()
    {
        QFETCH(QString, host);
        QFETCH(bool, loopback);
        QCOMPARE(vt58::comm::TcpListener::isLoopback(host.toStdString()), loopback);
    }

    void pathsAreNoUrls()
    {
        QVERIFY(!LineUrl::looksLikeUrl("/dev/ttyUSB0"));
        QVERIFY(!LineUrl::looksLikeUrl("COM3"));
        // Containing "://" isn't enough: what stands before it must be able to be a scheme, and
        // "./a" can't.
        QVERIFY(!LineUrl::looksLikeUrl("./a://b"));
    }

    void mbapAroundRtu()
    {
        // Read of 2 registers from 0x28 at station 7: CRC dropped, the address as unit id.
        const auto adu = mbap::fromRtu(0x1234, hex("07 03 00 28 00 02 C4 6A"));
        QVERIFY(adu);
        // In order: transaction 1234, protocol 0, then length 6, which counts the unit id 07 and
        // the five bytes 03 00 28 00 02 after it.
        QCOMPARE(*adu, hex("12 34 00 00 00 06 07 03 00 28 00 02"));
        // Less its two CRC bytes this frame has only an address left and no function code, so
        // there is nothing to send.
        QVERIFY(!mbap::fromRtu(1, hex("07 03 00")));
    }

    void mbapParse_data()
    {
        QTest::addColumn<Bytes>("stream");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("transaction");
        QTest::addColumn<Bytes>("rtu");
        using P = mbap::Parse;
        QTest::newRow("a reply, CRC added")
            << hex("00 2A 00 00 00 05 01 03 02 00 05") << int(P::Complete) << 0x2A << hex("01 03 02 00 05 78 47");
        // Bytes of the following unit must be left alone. The stream holds 14 bytes and 11 are
        // used, so the caller can continue at the twelfth.
        QTest::newRow("a reply and the start of the next") << hex("00 2A 00 00 00 05 01 03 02 00 05 00 2B 00")
                                                           << int(P::Complete) << 0x2A << hex("01 03 02 00 05 78 47");
        // The header announces 5 bytes and only the unit id has arrived, so the answer is to wait
        // for the other four, not to give up.
        QTest::newRow("header only") << hex("00 2A 00 00 00 05 01") << int(P::Incomplete) << 0 << Bytes {};
        QTest::newRow("too short for a header") << hex("00 2A 00") << int(P::Incomplete) << 0 << Bytes {};
        QTest::newRow("protocol not 0") << hex("00 2A 00 01 00 05 01 03 02 00 05") << int(P::Invalid) << 0 << Bytes {};
        // The length is 256, but a unit id and the longest Modbus PDU make 254. This must be
        // refused at once, since waiting for the rest would stall the line.
        QTest::newRow("length past any PDU") << hex("00 2A 00 00 01 00 01") << int(P::Invalid) << 0 << Bytes {};
        QTest::newRow("length without a function") << hex("00 2A 00 00 00 01 01") << int(P::Invalid) << 0 << Bytes {};
    }
    void mbapParse()
    {
        QFETCH(Bytes, stream);
        QFETCH(int, kind);
        QFETCH(int, transaction);
        QFETCH(Bytes, rtu);
        const mbap::Parse p = mbap::parse(stream);
        QCOMPARE(int(p.kind), kind);
        // The other two outcomes carry no frame, and the 0 and empty cells in their rows are
        // fillers.
        if (p.kind != mbap::Parse::Complete)
            return;
        QCOMPARE(int(p.adu.transaction), transaction);
        QCOMPARE(p.adu.rtuFrame, rtu);
        // Six bytes up to and including the length field, plus the 5 it announces. Both complete
        // rows have this size; a row with another would need its own column.
        QCOMPARE(p.length, std::size_t(11));
    }
};

QTEST_GUILESS_MAIN(TstLineUrl)
#include "tst_line_url.moc"
