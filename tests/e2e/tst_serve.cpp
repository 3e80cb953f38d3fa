// vt58ctl serve in front of the simulator's terminal, reached by clients no one here wrote
// (mbpoll, a pymodbus client), by vt58ctl through tcp:// and modbus-tcp://, and by sockets of
// this test's own that misbehave. Everything listens on 127.0.0.1 only.

#include "CtlProcess.h"
#include "Files.h"
#include "Loopback.h"
#include "SimProcess.h"

#include "codec/Mbap.h"
#include "codec/Module1.h"
#include "codec/Rtu.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using vt58::codec::Bytes;
using vt58::test::CtlChild;
using vt58::test::CtlRun;
using vt58::test::runCtl;
using vt58::test::SimProcess;

namespace {

// The simulator's channel temperatures in tenths, as it starts.
constexpr int Ch1Tenths = 253;
constexpr int Ch2Tenths = 265;

// vt58ctl serve on the simulator's COM1, its listeners' ports read from its first lines.
struct Server {
    explicit Server(const QStringList& extra, const QStringList& listen = { "modbus-tcp", "tcp" })
    {
        QStringList args { "serve", "--port", "COM1" };
        for (const QString& scheme : listen)
            args << "--listen" << scheme + "://127.0.0.1:0";
        child = std::make_unique<CtlChild>(args + extra);
        started = child->waitFor(QRegularExpression("serving"), true, 10000);
        for (const QString& line : child->out().split('\n', Qt::SkipEmptyParts)) {
            const int port = line.section(':', -1).toInt();
            (line.startsWith("modbus-tcp://") ? mbap : rtu) = port;
        }
    }
    QString err() { return child->err(); }
    std::unique_ptr<CtlChild> child;
    bool started = false;
    int mbap = 0;
    int rtu = 0;
};

// A client socket of the test's own on 127.0.0.1.
class Socket {
public:
    explicit Socket(int port, int receiveBuffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (receiveBuffer)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a = vt58::test::loopback(port);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Socket() { ::close(m_fd); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    bool connected() const { return m_connected; }
    bool send(const Bytes& b) { return ::send(m_fd, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size()); }
    // What comes within timeoutMs, ending early once `want` bytes came; nothing at all on an end
    // of the stream before any byte.
    std::optional<Bytes> receive(std::size_t want, int timeoutMs)
    {
        Bytes got;
        QDeadlineTimer deadline(timeoutMs);
        while (got.size() < want) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, int(std::max<qint64>(0, deadline.remainingTime()))) <= 0)
                break;
            std::uint8_t buf[512];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) {
                if (got.empty())
                    return std::nullopt;
                break;
            }
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    // The server closed the connection within timeoutMs (what it sent before is read past).
    bool closedWithin(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, int(std::max<qint64>(0, deadline.remainingTime()))) <= 0)
                return false;
            std::uint8_t buf[4096];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return true;
        }
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

Bytes mbapRead(std::uint16_t transaction, std::uint8_t unit, std::uint16_t reg, std::uint16_t count)
{
    return *vt58::codec::mbap::fromRtu(transaction, vt58::codec::readRequest(unit, reg, count).frame);
}

// The unit id and PDU of a Modbus TCP reply under its transaction, or nothing.
std::optional<Bytes> mbapPdu(const std::optional<Bytes>& adu, std::uint16_t transaction)
{
    if (!adu || adu->size() < 9 || vt58::codec::get16(*adu, 0) != transaction || vt58::codec::get16(*adu, 2) != 0)
        return std::nullopt;
    return Bytes(adu->begin() + 6, adu->end());
}

// One mbpoll read over Modbus TCP, PDU addressing, started beside others.
QProcess* startMbpoll(QObject* parent, int port, int reg, int count)
{
    auto* p = new QProcess(parent);
    p->start("mbpoll",
        { "-m", "tcp", "-p", QString::number(port), "-a", "1", "-0", "-r", QString::number(reg), "-c",
            QString::number(count), "-1", "-q", "127.0.0.1" });
    return p;
}

QList<int> mbpollValues(QProcess* p)
{
    QList<int> values;
    if (!p->waitForFinished(20000) || p->exitCode() != 0)
        return values;
    static const QRegularExpression row(R"(\[(\d+)\]:\s+(-?\d+))");
    for (auto it = row.globalMatch(QString::fromUtf8(p->readAll())); it.hasNext();)
        values << it.next().captured(2).toInt();
    return values;
}

// A pymodbus client: ROUNDS reads of both channels, each printed as "ch1 ch2", or the error.
const char* const PymodbusClient = R"(
import sys
from pymodbus.client import ModbusTcpClient
c = ModbusTcpClient('127.0.0.1', port=int(sys.argv[1]), timeout=5)
if not c.connect():
    print('no connection'); sys.exit(1)
for _ in range(int(sys.argv[2])):
    r = c.read_holding_registers(0x28, 2, slave=1)
    print(' '.join(str(v) for v in r.registers) if not r.isError() else 'error %s' % r)
c.close()
)";

QString field(const QString& table, const QString& name)
{
    const QRegularExpression line(
        "^" + QRegularExpression::escape(name) + R"(\s+(.*?)\s*$)", QRegularExpression::MultilineOption);
    return line.match(table).captured(1);
}

} // namespace

class TstServe : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        QVERIFY(m_map.isValid());
        qputenv("VT58_PORT_MAP", m_map.path().toUtf8());
    }

    void clientsAtOnce();
    void hostlessOnBothLoopbacks();
    void everyInterfaceIsWarnedOf();
    void ctlThroughServer_data();
    void ctlThroughServer();
    void writePolicy_data();
    void writePolicy();
    void seventeenthRefused();
    void notModbusTcpClosesThatClient();
    void rtuGarbageDropped();
    void neverReadingClient();
    void tooManyWaiting();
    void disconnectMidRequest();
    void silentModule();
    void unitZeroReachesTheModuleAlone();
    void lateReplyAnswersNoOther();
    void lostLine();
    void ctlNamesTheGatewaysAnswer_data();
    void ctlNamesTheGatewaysAnswer();
    void idleClientClosed();
    void idleServerNeverWakes();
    void termEndsWithin2s();
    void watchKeepsItsSlots();

private:
    QTemporaryDir m_map;
};

void TstServe::clientsAtOnce()
{
    SimProcess sim({ "--com", "1", "--quiet" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    Server s({});
    QVERIFY2(s.started && s.mbap && s.rtu, qPrintable(s.err()));
    const QString script = QDir(m_map.path()).filePath("client.py");
    QVERIFY(vt58::test::writeFile(script, PymodbusClient));
    QObject owner;
    std::vector<QProcess*> mbpolls;
    std::vector<QProcess*> pythons;
    for (int i = 0; i < 4; ++i)
        mbpolls.push_back(startMbpoll(&owner, s.mbap, 0x28, 2));
    for (int i = 0; i < 3; ++i) {
        auto* p = new QProcess(&owner);
        p->start("/usr/bin/python3", { script, QString::number(s.mbap), "20" });
        pythons.push_back(p);
    }
    const CtlRun rtu = runCtl({ "read", "ch1.temp", "ch2.temp", "--port", QString("tcp://127.0.0.1:%1").arg(s.rtu) });
    const CtlRun mbap
        = runCtl({ "read", "ch1.temp", "--port", QString("modbus-tcp://127.0.0.1:%1").arg(s.mbap), "-f", "json" });
    for (QProcess* p : mbpolls)
        QCOMPARE(mbpollValues(p), QList<int>({ Ch1Tenths, Ch2Tenths }));
    for (QProcess* p : pythons) {
        QVERIFY(p->waitForFinished(30000));
        const QStringList lines = QString::fromUtf8(p->readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 20);
        for (const QString& line : lines)
            QCOMPARE(line, QString("%1 %2").arg(Ch1Tenths).arg(Ch2Tenths));
    }
    QCOMPARE(rtu.code, 0);
    QCOMPARE(field(rtu.out, "ch1.temp"), QString("25.3 °C"));
    QCOMPARE(field(rtu.out, "ch2.temp"), QString("26.5 °C"));
    QCOMPARE(mbap.code, 0);
    QCOMPARE(QJsonDocument::fromJson(mbap.out.toUtf8()).object().value("ch1.temp").toDouble(), 25.3);
}

void TstServe::hostlessOnBothLoopbacks()
{
    SimProcess sim({ "--com", "1", "--quiet" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    CtlChild serve({ "serve", "--port", "COM1", "--listen", "modbus-tcp://:0" });
    QVERIFY(serve.waitFor(QRegularExpression("^modbus-tcp://127\\.0\\.0\\.1:\\d+\n")));
    QVERIFY(serve.waitFor("serving", true));
    const QString port = serve.out().trimmed().section(':', -1);
    for (const QString& host : { QString("127.0.0.1"), QString("[::1]") }) {
        const CtlRun r = runCtl({ "read", "id", "--port", "modbus-tcp://" + host + ":" + port });
        QCOMPARE(r.code, 0);
    }
    // Loopback only: nothing to warn of.
    QVERIFY2(!serve.err().contains("warning"), qPrintable(serve.err()));
}

// A listener on every interface is a test of its warning alone: no client is sent there.
void TstServe::everyInterfaceIsWarnedOf()
{
    SimProcess sim({ "--com", "1", "--quiet" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    CtlChild serve({ "serve", "--port", "COM1", "--listen", "modbus-tcp://0.0.0.0:0" });
    QVERIFY2(serve.waitFor("serving", true), qPrintable(serve.err()));
    QVERIFY2(serve.err().contains("warning: modbus-tcp://0.0.0.0:"), qPrintable(serve.err()));
    QVERIFY2(
        serve.err().contains("is reached beyond this machine, and Modbus TCP has no login"), qPrintable(serve.err()));
    QCOMPARE(serve.err().count("warning"), 1);
}

void TstServe::ctlThroughServer_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::newRow("tcp") << "tcp";
    QTest::newRow("modbus-tcp") << "modbus-tcp";
}

void TstServe::ctlThroughServer()
{
    QFETCH(QString, scheme);
    SimProcess sim({ "--com", "1", "--quiet", "--type1", "J", "--id", "4711" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    Server s({ "--allow-writes" });
    QVERIFY2(s.started, qPrintable(s.err()));
    const QString url = QString("%1://127.0.0.1:%2").arg(scheme).arg(scheme == "tcp" ? s.rtu : s.mbap);
    const CtlRun all = runCtl({ "read", "--port", url });
    QCOMPARE(all.code, 0);
    QCOMPARE(field(all.out, "ch1.type"), QString("J"));
    QCOMPARE(field(all.out, "id"), QString("4711"));
    QCOMPARE(field(all.out, "module.temp"), QString("31.0 °C"));
    // A write and its read-back through the server reach the module.
    QCOMPARE(runCtl({ "write", "ch2.type=T", "ch1.offset=-0.4", "--port", url }).code, 0);
    const CtlRun direct = runCtl({ "read", "ch2.type", "ch1.offset", "--port", url });
    QCOMPARE(field(direct.out, "ch2.type"), QString("T"));
    QCOMPARE(field(direct.out, "ch1.offset"), QString("-0.4 °C"));
}

void TstServe::writePolicy_data()
{
    QTest::addColumn<bool>("allow");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("assignment");
    QTest::addColumn<int>("exception"); // 0: written
    QTest::newRow("type, refused by default, mbap") << false << "modbus-tcp"
                                                    << "ch1.type=J" << 1;
    QTest::newRow("type, refused by default, rtu") << false << "tcp"
                                                   << "ch1.type=J" << 1;
    QTest::newRow("type, allowed, mbap") << true << "modbus-tcp"
                                         << "ch1.type=J" << 0;
    QTest::newRow("offset, allowed, rtu") << true << "tcp"
                                          << "ch2.offset=1.5" << 0;
    QTest::newRow("address, refused by default") << false << "modbus-tcp"
                                                 << "address=9" << 3;
    QTest::newRow("address, refused when allowed, mbap") << true << "modbus-tcp"
                                                         << "address=9" << 3;
    QTest::newRow("baud, refused when allowed, rtu") << true << "tcp"
                                                     << "baud=19200" << 3;
    QTest::newRow("parity, refused when allowed") << true << "modbus-tcp"
                                                  << "parity=even" << 3;
}

void TstServe::writePolicy()
{
    QFETCH(bool, allow);
    QFETCH(QString, scheme);
    QFETCH(QString, assignment);
    QFETCH(int, exception);
    SimProcess sim({ "--com", "1" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    Server s(allow ? QStringList { "--allow-writes" } : QStringList {});
    QVERIFY2(s.started, qPrintable(s.err()));
    const QString url = QString("%1://127.0.0.1:%2").arg(scheme).arg(scheme == "tcp" ? s.rtu : s.mbap);
    const CtlRun w = runCtl({ "write", assignment, "--port", url });
    const QString name = assignment.section('=', 0, 0);
    const CtlRun after = runCtl({ "read", name, "--port", url });
    QCOMPARE(after.code, 0);
    if (exception == 0) {
        QCOMPARE(w.code, 0);
        QVERIFY(sim.log().contains(" 06 ") || sim.log().contains(" 10 "));
        return;
    }
    QCOMPARE(w.code, 5);
    QVERIFY2(w.err.contains(QString("exception %1").arg(exception)), qPrintable(w.err));
    QVERIFY2(
        s.child->waitFor(QRegularExpression("from 127\\.0\\.0\\.1:\\d+ refused"), true, 5000), qPrintable(s.err()));
    // Nothing but reads reached the line, and the module keeps its value.
    QVERIFY2(!QRegularExpression("RX 01 (06|10) ").match(sim.log()).hasMatch(), qPrintable(sim.log()));
    const QString before = name == "address" ? "1" : name == "baud" ? "9600 bit/s" : name == "parity" ? "none" : "K";
    QCOMPARE(field(after.out, name), before);
}

void TstServe::seventeenthRefused()
{
    SimProcess sim({ "--com", "1", "--quiet" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    Server s({}, { "modbus-tcp", "tcp" });
    QVERIFY2(s.started, qPrintable(s.err()));
    std::vector<std::unique_ptr<Socket>> clients;
    // Across both listeners: 8 each, every one answered.
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<Socket>(i % 2 ? s.rtu : s.mbap));
        QVERIFY(clients.back()->connected());
        if (i % 2) {
            QVERIFY(clients.back()->send(vt58::codec::readRequest(1, 0x28, 1).frame));
            QCOMPARE(clients.back()->receive(7, 5000).value_or(Bytes()).size(), std::size_t(7));
        } else {
            QVERIFY(clients.back()->send(mbapRead(std::uint16_t(i), 1, 0x28, 1)));
            QVERIFY(mbapPdu(clients.back()->receive(11, 5000), std::uint16_t(i)));
        }
    }
    Socket seventeenth(s.mbap);
    QVERIFY(seventeenth.connected());
    QVERIFY(seventeenth.closedWithin(5000));
    QVERIFY(s.child->waitFor(QRegularExpression("refused: 16 clients are connected"), true, 5000));
    // One leaves: the next one is served.
    clients.pop_back();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            Socket next(s.mbap);
            return next.send(mbapRead(77, 1, 0x28, 1)) && mbapPdu(next.receive(11, 2000), 77).has_value();
        }(),
        10000);
}

void TstServe::notModbusTcpClosesThatClient()
{
    SimProcess sim({ "--com", "1", "--quiet" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    Server s({}, { "modbus-tcp" });
    QVERIFY2(s.started, qPrintable(s.err()));
    Socket good(s.mbap);
    Socket bad(s.mbap);
    // An RTU frame where an MBAP header belongs: protocol 0x0300, no Modbus TCP.
    QVERIFY(bad.send(vt58::codec::readRequest(1, 0x28, 1).frame));
    QVERIFY(bad.closedWithin(5000));
    QVERIFY(good.send(mbapRead(5, 1, 0x28, 2)));
    const auto pdu = mbapPdu(good.receive(13, 5000), 5);
    QVERIFY(pdu);
    QCOMPARE(*pdu, Bytes({ 0x01, 0x03, 0x04, 0x00, Ch1Tenths, 0x01, 0x09 }));
}

void TstServe::rtuGarbageDropped()
{
    SimProcess sim({ "--com", "1" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    Server s({}, { "tcp" });
    QVERIFY2(s.started, qPrintable(s.err()));
    Socket c(s.rtu);
    Bytes badCrc = vt58::codec::readRequest(1, 0x28, 1).frame;
    badCrc.back() ^= 0x55;
    QVERIFY(c.send(badCrc));
    QCOMPARE(c.receive(1, 500).value_or(Bytes { 0 }).size(), std::size_t(0));
    QVERIFY(c.send({ 0x42, 0x99, 0x13, 0x37 }));
    QCOMPARE(c.receive(1, 500).value_or(Bytes { 0 }).size(), std::size_t(0));
    // The start of a frame, then silence: dropped, not joined to what comes next.
    QVERIFY(c.send({ 0x01, 0x03, 0x00 }));
    QCOMPARE(c.receive(1, 500).value_or(Bytes { 0 }).size(), std::size_t(0));
    // The stream is whole again after the silence: a good frame is answered.
    QVERIFY(c.send(vt58::codec::readRequest(1, 0x28, 1).frame));
    Bytes want { 0x01, 0x03, 0x02, 0x00, Ch1Tenths };
    vt58::codec::appendCRC(want);
    QCOMPARE(c.receive(want.size(), 5000).value_or(Bytes()), want);
    QVERIFY(!sim.log().contains("RX 42"));
}

void TstServe::neverReadingClient()
{
    SimProcess sim({ "--com", "1", "--quiet", "--baud", "115200", "--turnaround", "0" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    Server s({ "--baud", "115200" }, { "tcp" });
    QVERIFY2(s.started, qPrintable(s.err()));
    Socket lazy(s.rtu, 1024);
    Socket busy(s.rtu);
    Bytes twice = vt58::codec::readRequest(1, 0x28, 2).frame;
    twice.insert(twice.end(), twice.begin(), twice.end());
    QElapsedTimer clock;
    clock.start();
    // The lazy one asks all along and reads nothing; the other is answered all along.
    // Held to a bound in time or, sooner, in memory.
    const QRegularExpression closed(
        "client \\S+ closed: it (left its replies unread for 10 s|does not read its replies)");
    long answered = 0;
    while (!s.child->waitFor(closed, true, 0) && clock.elapsed() < 60000) {
        if (!lazy.send(twice))
            break;
        QVERIFY(busy.send(vt58::codec::readRequest(1, 0x29, 1).frame));
        QCOMPARE(busy.receive(7, 5000).value_or(Bytes()).size(), std::size_t(7));
        ++answered;
    }
    QVERIFY2(s.child->waitFor(closed, true, 5000), qPrintable(s.err()));
    QVERIFY(lazy.closedWithin(5000));
    QVERIFY(answered > 100);
    QVERIFY(busy.send(vt58::codec::readRequest(1, 0x29, 1).frame));
    QCOMPARE(busy.receive(7, 5000).value_or(Bytes()).size(), std::size_t(7));
}

void TstServe::tooManyWaiting()
{
    SimProcess sim({ "--com", "1", "--quiet" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    Server s({}, { "modbus-tcp" });
    QVERIFY2(s.started, qPrintable(s.err()));
    Socket eager(s.mbap);
    Socket other(s.mbap);
    Bytes five;
    for (std::uint16_t t = 1; t <= 5; ++t) {
        const Bytes one = mbapRead(t, 1, 0x28, 1);
        five.insert(five.end(), one.begin(), one.end());
    }
    QVERIFY(eager.send(five));
    QVERIFY(eager.closedWithin(5000));
    QVERIFY(s.child->waitFor("closed: it had more than 4 requests waiting", true, 5000));
    QVERIFY(other.send(mbapRead(6, 1, 0x28, 1)));
    QVERIFY(mbapPdu(other.receive(11, 5000), 6));
}

void TstServe::disconnectMidRequest()
{
    // Each reply comes late enough that the client is gone while its request is on the line,
    // however long a loaded machine takes to close it once the module heard it.
    SimProcess sim({ "--com", "1", "--delay", "1000" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    Server s({ "--timeout", "3000" }, { "modbus-tcp" });
    QVERIFY2(s.started, qPrintable(s.err()));
    {
        Socket gone(s.mbap);
        QVERIFY(gone.send(mbapRead(1, 1, 0x28, 1)));
        QVERIFY(gone.send(mbapRead(2, 1, 0x28, 1)));
        QVERIFY(sim.waitForLog("RX 01 03 00 28", 5000));
    }
    Socket next(s.mbap);
    QVERIFY(next.send(mbapRead(9, 1, 0x29, 1)));
    const auto pdu = mbapPdu(next.receive(11, 5000), 9);
    QVERIFY(pdu);
    QCOMPARE(*pdu, Bytes({ 0x01, 0x03, 0x02, 0x01, 0x09 }));
    // The second request of the client that left was not sent.
    QCOMPARE(sim.log().count("RX 01 03 00 28"), 1);
}

void TstServe::silentModule()
{
    SimProcess sim({ "--com", "1", "--quiet" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    Server s({ "--timeout", "100", "--retries", "1" });
    QVERIFY2(s.started, qPrintable(s.err()));
    Socket mbap(s.mbap);
    QVERIFY(mbap.send(mbapRead(3, 9, 0x28, 1)));
    QCOMPARE(mbapPdu(mbap.receive(9, 5000), 3), Bytes({ 0x09, 0x83, 0x0B }));
    // A unit no station can have: answered at once.
    QVERIFY(mbap.send(mbapRead(4, 250, 0x28, 1)));
    QCOMPARE(mbapPdu(mbap.receive(9, 5000), 4), Bytes({ 0xFA, 0x83, 0x0B }));
    // RTU over TCP stays silent, as the line was.
    Socket rtu(s.rtu);
    QVERIFY(rtu.send(vt58::codec::readRequest(9, 0x28, 1).frame));
    QCOMPARE(rtu.receive(1, 1000).value_or(Bytes { 0 }).size(), std::size_t(0));
    QVERIFY(rtu.send(vt58::codec::readRequest(1, 0x28, 1).frame));
    QCOMPARE(rtu.receive(7, 5000).value_or(Bytes()).size(), std::size_t(7));
}

void TstServe::unitZeroReachesTheModuleAlone()
{
    SimProcess sim({ "--com", "1", "--address", "7" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    Server s({}, { "modbus-tcp" });
    QVERIFY2(s.started, qPrintable(s.err()));
    Socket c(s.mbap);
    QVERIFY(c.send(mbapRead(5, 0, 0x28, 1)));
    // Answered under the unit asked for, whatever address the module has.
    QCOMPARE(mbapPdu(c.receive(11, 5000), 5), Bytes({ 0x00, 0x03, 0x02, 0x00, Ch1Tenths }));
    QVERIFY(sim.log().contains("RX 00 03 00 28 00 01"));
}

void TstServe::lateReplyAnswersNoOther()
{
    // The first reply comes after the timeout (but within twice it), the rest at once.
    SimProcess sim({ "--com", "1", "--quiet", "--type1", "J", "--type2", "T", "--delay", "300,0" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    Server s({ "--timeout", "200", "--retries", "0" }, { "modbus-tcp" });
    QVERIFY2(s.started, qPrintable(s.err()));
    Socket a(s.mbap);
    Socket b(s.mbap);
    // The same shape, another register: a late reply to a could pass for b's.
    QVERIFY(a.send(mbapRead(1, 1, 0x258, 1)));
    QVERIFY(b.send(mbapRead(2, 1, 0x259, 1)));
    QCOMPARE(mbapPdu(a.receive(9, 5000), 1), Bytes({ 0x01, 0x83, 0x0B }));
    QCOMPARE(mbapPdu(b.receive(11, 5000), 2), Bytes({ 0x01, 0x03, 0x02, 0x00, 0x04 }));
    QVERIFY(a.send(mbapRead(3, 1, 0x258, 1)));
    QCOMPARE(mbapPdu(a.receive(11, 5000), 3), Bytes({ 0x01, 0x03, 0x02, 0x00, 0x01 }));
}

void TstServe::lostLine()
{
    SimProcess sim({ "--com", "1", "--quiet" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    Server s({});
    QVERIFY2(s.started, qPrintable(s.err()));
    Socket mbap(s.mbap);
    Socket rtu(s.rtu);
    QVERIFY(mbap.send(mbapRead(1, 1, 0x28, 1)));
    QVERIFY(mbapPdu(mbap.receive(11, 5000), 1));
    QVERIFY(sim.command("unplug").startsWith("ok"));
    QVERIFY(mbap.send(mbapRead(2, 1, 0x28, 1)));
    QCOMPARE(mbapPdu(mbap.receive(9, 5000), 2), Bytes({ 0x01, 0x83, 0x0A }));
    // The server stays up: on RTU over TCP the same as an exception frame.
    QVERIFY(rtu.send(vt58::codec::readRequest(1, 0x28, 1).frame));
    Bytes unavailable { 0x01, 0x83, 0x0A };
    vt58::codec::appendCRC(unavailable);
    QCOMPARE(rtu.receive(5, 5000).value_or(Bytes()), unavailable);
    QVERIFY(sim.command("plug").startsWith("ok"));
    QVERIFY(s.child->waitFor("vt58ctl: COM1 is back\n", true, 10000));
    QVERIFY(mbap.send(mbapRead(3, 1, 0x28, 1)));
    const auto back = mbap.receive(11, 5000);
    QVERIFY2(back, qPrintable(s.err()));
    QVERIFY2(mbapPdu(back, 3), vt58::codec::GetHEXString(*back).c_str());
    QVERIFY2(*mbapPdu(back, 3) == Bytes({ 0x01, 0x03, 0x02, 0x00, Ch1Tenths }), qPrintable(s.err()));
}

// What a client of the server is told when the server, not the module, answers: its exit and
// its words are those of a silent module or a lost line, and a refused write names the gateway.
void TstServe::ctlNamesTheGatewaysAnswer_data()
{
    QTest::addColumn<QString>("simState");
    QTest::addColumn<QStringList>("ctlArgs");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    QTest::newRow("no module at the address")
        << "" << QStringList { "read", "ch1.temp", "--address", "9" } << 4 << "had no answer to";
    QTest::newRow("lost line") << "unplug" << QStringList { "read", "ch1.temp" } << 3 << "cannot reach its serial line";
    QTest::newRow("refused write") << "" << QStringList { "write", "ch1.type=J" } << 5 << "--allow-writes";
}

void TstServe::ctlNamesTheGatewaysAnswer()
{
    QFETCH(QString, simState);
    QFETCH(QStringList, ctlArgs);
    QFETCH(int, code);
    QFETCH(QString, says);
    SimProcess sim({ "--com", "1" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    Server s({ "--timeout", "100", "--retries", "1" }, { "modbus-tcp" });
    QVERIFY2(s.started, qPrintable(s.err()));
    const QString url = QString("modbus-tcp://127.0.0.1:%1").arg(s.mbap);
    QCOMPARE(runCtl({ "read", "id", "--port", url }).code, 0);
    if (simState == "unplug")
        QVERIFY(sim.command("unplug").startsWith("ok"));
    // Long enough for the server's own retries to end first.
    const CtlRun r = runCtl(ctlArgs + QStringList { "--port", url, "--timeout", "3000", "--retries", "0" });
    QVERIFY2(r.code == code, qPrintable(QString::number(r.code) + ": " + r.err));
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
}

void TstServe::idleClientClosed()
{
    SimProcess sim({ "--com", "1", "--quiet" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    Server s({ "--idle-timeout", "1" }, { "modbus-tcp" });
    QVERIFY2(s.started, qPrintable(s.err()));
    Socket c(s.mbap);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(c.closedWithin(5000));
    QVERIFY(clock.elapsed() >= 900);
    QVERIFY(s.child->waitFor("was idle for 1 s", true, 5000));
}

// A process's context switches and CPU time in clock ticks so far: a wake-up is a switch, a
// loop that never sleeps shows in the time.
struct Activity {
    long switches = -1;
    long ticks = -1;
};
Activity activityOf(qint64 pid)
{
    Activity a;
    QFile status(QString("/proc/%1/status").arg(pid));
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
        return a;
    static const QRegularExpression line(
        R"(^(non)?voluntary_ctxt_switches:\s+(\d+))", QRegularExpression::MultilineOption);
    a.switches = 0;
    for (auto it = line.globalMatch(QString::fromUtf8(status.readAll())); it.hasNext();)
        a.switches += it.next().captured(2).toLong();
    // utime and stime, the 14th and 15th fields, counted after the name in parentheses.
    const QString text = QString::fromUtf8(stat.readAll());
    const QStringList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    a.ticks = fields.value(11).toLong() + fields.value(12).toLong();
    return a;
}

void TstServe::idleServerNeverWakes()
{
    SimProcess sim({ "--com", "1", "--quiet" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    Server s({}, { "tcp" });
    QVERIFY2(s.started, qPrintable(s.err()));
    const qint64 pid = s.child->p.processId();
    const Activity before = activityOf(pid);
    QTest::qWait(1500);
    const Activity idle = activityOf(pid);
    QCOMPARE(idle.switches, before.switches);
    QVERIFY(idle.ticks - before.ticks <= 1);
    // A client that stopped in the middle of a frame: the frame is dropped once, then nothing.
    Socket c(s.rtu);
    QVERIFY(c.send({ 0x01, 0x03, 0x00 }));
    QTest::qWait(200);
    const Activity after = activityOf(pid);
    QTest::qWait(1500);
    const Activity still = activityOf(pid);
    QCOMPARE(still.switches, after.switches);
    QVERIFY2(still.ticks - after.ticks <= 1, qPrintable(QString::number(still.ticks - after.ticks)));
}

void TstServe::termEndsWithin2s()
{
    SimProcess sim({ "--com", "1", "--delay", "1500" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    Server s({ "--timeout", "5000" });
    QVERIFY2(s.started, qPrintable(s.err()));
    // Mid-request, with a reply seconds away.
    Socket c(s.mbap);
    QVERIFY(c.send(mbapRead(1, 1, 0x28, 1)));
    QVERIFY(sim.waitForLog("RX", 5000));
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(s.child->p.processId()), SIGTERM);
    QCOMPARE(s.child->finish(5000), 0);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    // The port is given back: another program opens it at once.
    QCOMPARE(runCtl({ "read", "id", "--port", "COM1", "--timeout", "4000" }).code, 0);
}

void TstServe::watchKeepsItsSlots()
{
    SimProcess sim({ "--com", "1", "--quiet" }, m_map.path());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    constexpr int IntervalMs = 300;
    constexpr int Rows = 12;
    CtlChild watch({ "watch", "--port", "COM1", "--interval", "0.3", "--count", QString::number(Rows), "--format",
        "json", "--serve", "modbus-tcp://127.0.0.1:0" });
    QVERIFY(watch.waitFor(QRegularExpression("serving on modbus-tcp://127.0.0.1:(\\d+)"), true, 10000));
    const int port
        = QRegularExpression("serving on modbus-tcp://127.0.0.1:(\\d+)").match(watch.err()).captured(1).toInt();
    // Four clients that ask as fast as they are answered while the watch runs.
    QObject owner;
    const QString script = QDir(m_map.path()).filePath("client.py");
    QVERIFY(vt58::test::writeFile(script, PymodbusClient));
    std::vector<QProcess*> clients;
    for (int i = 0; i < 4; ++i) {
        auto* p = new QProcess(&owner);
        p->start("/usr/bin/python3", { script, QString::number(port), "100000" });
        QVERIFY(p->waitForStarted());
        clients.push_back(p);
    }
    // And two mbpoll that poll every 20 ms until they are stopped.
    std::vector<QProcess*> mbpolls;
    for (int i = 0; i < 2; ++i) {
        auto* p = new QProcess(&owner);
        // Line by line, so that what it printed is there when it is stopped.
        p->start("stdbuf",
            { "-oL", "mbpoll", "-m", "tcp", "-p", QString::number(port), "-a", "1", "-0", "-r", "40", "-c", "2", "-l",
                "20", "127.0.0.1" });
        QVERIFY(p->waitForStarted());
        mbpolls.push_back(p);
    }
    QCOMPARE(watch.finish(60000), 0);
    for (QProcess* p : mbpolls) {
        QVERIFY2(p->state() == QProcess::Running, qPrintable(QString::fromUtf8(p->readAll())));
        p->kill();
        p->waitForFinished();
        const QString polled = QString::fromUtf8(p->readAllStandardOutput());
        QVERIFY2(polled.count(QRegularExpression("\\[40\\]:\\s+253\\b")) > 10, qPrintable(polled.left(400)));
    }
    for (QProcess* p : clients) {
        QVERIFY(p->state() == QProcess::Running);
        p->kill();
        p->waitForFinished();
        QVERIFY(QString::fromUtf8(p->readAllStandardOutput()).contains(QString("%1 %2").arg(Ch1Tenths).arg(Ch2Tenths)));
    }
    const QStringList lines = watch.out().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), Rows);
    // One exchange of a client at 9600 bit/s with turnaround is under 40 ms; a slot may be late
    // by that and the machine's own delay, never by a queue of them.
    const QString summary = watch.err();
    QVERIFY2(QRegularExpression("(\\d+) requests from 6 clients").match(summary).captured(1).toInt() > Rows,
        qPrintable(summary));
    // The watch counts its own frames, a few a sample, not the clients'.
    const int frames = QRegularExpression("samples; frames sent (\\d+)").match(summary).captured(1).toInt();
    QVERIFY2(frames >= Rows && frames <= 3 * Rows, qPrintable(summary));
    std::vector<qint64> times;
    for (const QString& line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        QCOMPARE(o.value("status").toString(), QString("ok"));
        times.push_back(QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch());
    }
    for (std::size_t i = 1; i < times.size(); ++i) {
        const qint64 late = times[i] - (times[0] + qint64(i) * IntervalMs);
        QVERIFY2(late > -5 && late < 150, qPrintable(QString("row %1 late by %2 ms").arg(i).arg(late)));
    }
}

QTEST_GUILESS_MAIN(TstServe)
#include "tst_serve.moc"
