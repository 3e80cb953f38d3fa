// vt58ctl on network lines: through the simulator's own TCP server, through a serial server
// (ser2net, raw) in front of the simulator's terminal, through a Modbus TCP server (pymodbus)
// holding the module's registers with mbpoll as a second client, and against a server of this
// test's own that misbehaves. Everything listens on 127.0.0.1 or ::1 only.

#include "CtlProcess.h"
#include "Files.h"
#include "Loopback.h"
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/Module1.h"

#include <algorithm>
#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using vt58::test::accepts;
using vt58::test::CtlRun;
using vt58::test::freePort;
using vt58::test::runCtl;
using vt58::test::SimProcess;
using vt58::test::writeFile;

namespace {

// A name the resolver refuses before it asks anyone (a label longer than 63 characters): a test of
// an unresolved name sends no query off this machine.
const QString UnresolvedName = "vt58-" + QString(64, 'x') + ".invalid";

// The bound the issue sets on an end at the default timeouts, and a connect bound of 2 s.
constexpr int EndBoundMs = 6000;

// Waits until something accepts connections on the port.
bool waitListening(int port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!accepts(port)) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// A misbehaving server on 127.0.0.1: one behaviour for every connection.
class HostileServer {
public:
    enum class Kind {
        Silent, // accepts and never speaks
        Flood, // sends bytes without end
        CloseMidReply, // half a reply to the first request, then closes
        OldTransaction, // Modbus TCP: a well-formed reply under the previous transaction id
        BadHeader, // Modbus TCP: a reply whose header is no MBAP header
        RefusesRfc2217, // telnet: COM-port control refused
        NegotiatesForever, // telnet: option requests without end, never COM-port control
        SplitRfc2217, // telnet: a server that does its part, one byte per segment
    };
    explicit HostileServer(Kind kind)
        : m_kind(kind)
    {
        m_fd = vt58::test::listenOnLoopback(m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~HostileServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    int port() const { return m_port; }
    long requests() const { return m_requests; }

private:
    void serve()
    {
        std::vector<int> clients;
        std::uint8_t flood[4096];
        for (std::size_t i = 0; i < sizeof flood; ++i)
            flood[i] = static_cast<std::uint8_t>(i * 37 + 11);
        if (m_kind == Kind::NegotiatesForever)
            for (std::size_t i = 0; i + 3 <= sizeof flood; i += 3) {
                flood[i] = 0xFF;
                flood[i + 1] = (i / 3) % 2 ? 0xFB : 0xFD; // WILL, DO
                flood[i + 2] = static_cast<std::uint8_t>(1 + (i / 3) % 40);
            }
        while (!m_stop) {
            std::vector<pollfd> fds { { m_fd, POLLIN, 0 } };
            const bool floods = m_kind == Kind::Flood || m_kind == Kind::NegotiatesForever;
            for (const int c : clients)
                fds.push_back({ c, short(POLLIN | (floods ? POLLOUT : 0)), 0 });
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c >= 0)
                    clients.push_back(c);
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                const int c = fds[i].fd;
                if (fds[i].revents & POLLOUT)
                    (void)::send(c, flood, sizeof flood, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                std::uint8_t buf[512];
                const ssize_t n = ::recv(c, buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) {
                    ::close(c);
                    clients.erase(std::find(clients.begin(), clients.end(), c));
                    break;
                }
                ++m_requests;
                answer(c, buf, static_cast<std::size_t>(n), clients);
            }
        }
        for (const int c : clients)
            ::close(c);
    }

    // Each byte in a segment of its own, so that every telnet sequence arrives cut.
    static void sendSplit(int c, const std::vector<std::uint8_t>& bytes)
    {
        const int on = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        for (const std::uint8_t b : bytes) {
            (void)::send(c, &b, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }

    static bool holds(const std::uint8_t* req, std::size_t n, const std::vector<std::uint8_t>& what)
    {
        return std::search(req, req + n, what.begin(), what.end()) != req + n;
    }

    void answer(int c, const std::uint8_t* req, std::size_t n, std::vector<int>& clients)
    {
        if (m_kind == Kind::RefusesRfc2217) {
            if (holds(req, n, { 0xFF, 0xFB, 0x2C }))
                (void)::send(c, "\xFF\xFE\x2C", 3, MSG_NOSIGNAL); // DONT COM-PORT-OPTION
            return;
        }
        if (m_kind == Kind::SplitRfc2217) {
            if (holds(req, n, { 0xFF, 0xFB, 0x2C }))
                sendSplit(c, { 0xFF, 0xFD, 0x2C, 0xFF, 0xFB, 0x03 }); // DO COM-PORT, WILL SGA
            if (holds(req, n, { 0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x25, 0x80 }))
                sendSplit(c,
                    { 0xFF, 0xFA, 0x2C, 101, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 102, 8, 0xFF, 0xF0,
                        0xFF, 0xFA, 0x2C, 103, 1, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 104, 1, 0xFF, 0xF0 });
            if (holds(req, n, { 0x01, 0x03, 0x00, 0x21, 0x00, 0x01 })) {
                // The ID 0xFFFF, its bytes doubled as telnet wants.
                vt58::codec::Bytes reply { 0x01, 0x03, 0x02, 0xFF, 0xFF };
                vt58::codec::appendCRC(reply);
                std::vector<std::uint8_t> wire;
                for (const std::uint8_t b : reply) {
                    wire.push_back(b);
                    if (b == 0xFF)
                        wire.push_back(b);
                }
                sendSplit(c, wire);
            }
            return;
        }
        if (m_kind == Kind::CloseMidReply) {
            const std::uint8_t half[] = { req[0], 0x03, 0x1A, 0x00, 0x01 };
            (void)::send(c, half, sizeof half, MSG_NOSIGNAL);
            ::close(c);
            clients.erase(std::find(clients.begin(), clients.end(), c));
            return;
        }
        if ((m_kind != Kind::OldTransaction && m_kind != Kind::BadHeader) || n < 12)
            return;
        // A read of req[10..11] registers, answered in full but for its transaction or header.
        const int count = req[10] << 8 | req[11];
        std::vector<std::uint8_t> reply;
        const int transaction = ((req[0] << 8 | req[1]) - 1) & 0xFFFF;
        reply = { std::uint8_t(transaction >> 8), std::uint8_t(transaction), 0, 0, 0, std::uint8_t(3 + 2 * count),
            req[6], 0x03, std::uint8_t(2 * count) };
        if (m_kind == Kind::BadHeader) {
            reply[0] = req[0];
            reply[1] = req[1];
            reply[2] = 0x12; // not protocol 0
        }
        reply.resize(reply.size() + 2 * static_cast<std::size_t>(count), 0);
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    Kind m_kind;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<long> m_requests { 0 };
    std::thread m_thread;
};

// A serial server with COM-port control of the test's own, with a module behind it that echoes
// a write and reads the baud code of 19200 (6) from every register. It logs the COM-port
// commands it hears and the frames that reach the module, and acknowledges a purge in the
// middle of the next reply: a client that took the acknowledgement for data would find the
// reply broken.
class ComPortServer {
public:
    ComPortServer()
    {
        m_fd = vt58::test::listenOnLoopback(m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ComPortServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    int port() const { return m_port; }
    // "baud 9600", "parity 1", "purge 3", ... and "frame 01 06 00 03 00 06", in the order heard.
    QStringList log() const
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

private:
    static constexpr std::uint8_t Iac = 0xFF, Sb = 0xFA, Se = 0xF0, Will = 0xFB, Do = 0xFD, ComPort = 44;

    void note(const QString& line)
    {
        std::lock_guard lock(m_mutex);
        m_log << line;
    }
    void serve()
    {
        while (!m_stop) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            talk(c);
            ::close(c);
        }
    }
    void talk(int c)
    {
        enum { Data, AfterIac, Option, Sub, SubIac } state = Data;
        std::uint8_t command = 0;
        std::vector<std::uint8_t> sub;
        vt58::codec::Bytes rx;
        while (!m_stop) {
            pollfd p { c, POLLIN, 0 };
            if (::poll(&p, 1, 20) <= 0)
                continue;
            std::uint8_t buf[512];
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            for (ssize_t i = 0; i < n; ++i) {
                const std::uint8_t b = buf[i];
                switch (state) {
                case Data:
                    if (b == Iac)
                        state = AfterIac;
                    else
                        rx.push_back(b);
                    break;
                case AfterIac:
                    state = b == Iac ? Data : b == Sb ? Sub : b >= Will ? Option : Data;
                    if (b == Iac)
                        rx.push_back(b);
                    command = b;
                    sub.clear();
                    break;
                case Option:
                    if (command == Will && b == ComPort)
                        send(c, { Iac, Do, ComPort });
                    state = Data;
                    break;
                case Sub:
                    if (b == Iac)
                        state = SubIac;
                    else
                        sub.push_back(b);
                    break;
                case SubIac:
                    if (b == Iac) {
                        sub.push_back(b);
                        state = Sub;
                        break;
                    }
                    state = Data;
                    comPort(c, sub);
                    break;
                }
            }
            // A request is 8 bytes: a read or a write of one register.
            while (rx.size() >= 8) {
                const vt58::codec::Bytes frame(rx.begin(), rx.begin() + 8);
                rx.erase(rx.begin(), rx.begin() + 8);
                note("frame " + QString::fromStdString(vt58::codec::GetHEXString({ frame.begin(), frame.end() - 2 })));
                vt58::codec::Bytes reply = frame;
                if (frame[1] == 0x03) {
                    reply = { frame[0], 0x03, std::uint8_t(2 * frame[5]) };
                    for (int r = 0; r < frame[5]; ++r)
                        reply.insert(reply.end(), { 0x00, 0x06 });
                    vt58::codec::appendCRC(reply);
                }
                std::vector<std::uint8_t> wire;
                for (std::size_t k = 0; k < reply.size(); ++k) {
                    if (k == 3 && m_purgeAck) {
                        wire.insert(wire.end(), { Iac, Sb, ComPort, 112, 3, Iac, Se });
                        m_purgeAck = false;
                    }
                    wire.push_back(reply[k]);
                    if (reply[k] == Iac)
                        wire.push_back(Iac);
                }
                send(c, wire);
            }
        }
    }
    // A COM-port command: settings are acknowledged at once, a purge inside the next reply.
    void comPort(int c, const std::vector<std::uint8_t>& sub)
    {
        if (sub.size() < 3 || sub[0] != ComPort)
            return;
        static const char* const names[] = { "", "baud", "data", "parity", "stop" };
        if (sub[1] == 12) {
            note("purge " + QString::number(sub[2]));
            m_purgeAck = true;
            return;
        }
        if (sub[1] < 1 || sub[1] > 4)
            return;
        long value = 0;
        for (std::size_t k = 2; k < sub.size(); ++k)
            value = value << 8 | sub[k];
        note(QString(names[sub[1]]) + " " + QString::number(value));
        std::vector<std::uint8_t> ack { Iac, Sb, ComPort, std::uint8_t(sub[1] + 100) };
        for (std::size_t k = 2; k < sub.size(); ++k) {
            ack.push_back(sub[k]);
            if (sub[k] == Iac)
                ack.push_back(Iac);
        }
        ack.insert(ack.end(), { Iac, Se });
        send(c, ack);
    }
    static void send(int c, const std::vector<std::uint8_t>& bytes)
    {
        (void)::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    int m_fd = -1;
    int m_port = 0;
    bool m_purgeAck = false;
    std::atomic<bool> m_stop { false };
    mutable std::mutex m_mutex;
    QStringList m_log;
    std::thread m_thread;
};

// A server process of someone else's, stopped at destruction.
struct Child {
    QProcess process;
    ~Child()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished();
            }
        }
    }
};

// ser2net in front of a terminal, from a YAML file of the test's own, accepting on 127.0.0.1.
struct Ser2net {
    // accepter: "tcp" (raw) or "telnet(rfc2217),tcp".
    bool start(const QString& accepter, const QString& device)
    {
        port = freePort();
        const QString config = dir.filePath("ser2net.yaml");
        if (!writeFile(config,
                QString("connection: &sim\n  accepter: %1,127.0.0.1,%2\n  connector: serialdev,%3,9600n81,local\n")
                    .arg(accepter)
                    .arg(port)
                    .arg(device)
                    .toUtf8()))
            return false;
        server.process.setProcessChannelMode(QProcess::MergedChannels);
        server.process.start("ser2net", { "-d", "-u", "-c", config, "-P", dir.filePath("pid") });
        if (!server.process.waitForStarted(5000)) {
            why = "ser2net is not installed (scripts/setup installs it)";
            return false;
        }
        if (!waitListening(port, 5000)) {
            why = QString::fromUtf8(server.process.readAll());
            return false;
        }
        return true;
    }
    QString url(const QString& scheme) const { return scheme + "://127.0.0.1:" + QString::number(port); }

    QTemporaryDir dir;
    Child server;
    int port = 0;
    QString why;
};

// The module's registers in a Modbus TCP server, written without the tool's table.
const QString PymodbusServer = QStringLiteral(VT58_SOURCE_DIR "/tests/support/modbus_tcp_server.py");

// One mbpoll read of holding registers over Modbus TCP, PDU addressing; the values or nothing.
QList<int> mbpollRead(int port, int reg, int count)
{
    QProcess p;
    p.start("mbpoll",
        { "-m", "tcp", "-p", QString::number(port), "-a", "1", "-0", "-r", QString::number(reg), "-c",
            QString::number(count), "-1", "-q", "127.0.0.1" });
    QList<int> values;
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return values;
    static const QRegularExpression row(R"(\[(\d+)\]:\s+(-?\d+))");
    for (auto it = row.globalMatch(QString::fromUtf8(p.readAll())); it.hasNext();)
        values << it.next().captured(2).toInt();
    return values;
}

QString field(const QString& table, const QString& name)
{
    const QRegularExpression line(
        "^" + QRegularExpression::escape(name) + R"(\s+(.*?)\s*$)", QRegularExpression::MultilineOption);
    return line.match(table).captured(1);
}

} // namespace

class TstNetworkLines : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        QVERIFY(m_map.isValid());
        qputenv("VT58_PORT_MAP", m_map.path().toUtf8());
    }

    void throughSimulatorListen_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("listen");
        QTest::addColumn<QString>("host");
        QTest::newRow("tcp, IPv4") << "tcp"
                                   << "127.0.0.1"
                                   << "127.0.0.1";
        QTest::newRow("modbus-tcp, IPv4") << "modbus-tcp"
                                          << "127.0.0.1"
                                          << "127.0.0.1";
        QTest::newRow("tcp, both loopbacks, reached on ::1") << "tcp"
                                                             << ""
                                                             << "[::1]";
        QTest::newRow("modbus-tcp, both loopbacks, by name") << "modbus-tcp"
                                                             << ""
                                                             << "localhost";
    }
    void throughSimulatorListen()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, listen);
        QFETCH(QString, host);
        SimProcess sim({ "--listen", scheme + "://" + listen + ":0", "--ch1", "-12.5", "--id", "0x1234" });
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const QString port = sim.ttyPath().section(':', -1);
        const QString url = scheme + "://" + host + ":" + port;

        const CtlRun read = runCtl({ "read", "--port", url });
        QVERIFY2(read.code == 0, qPrintable(read.err));
        QCOMPARE(field(read.out, "ch1.temp"), QString("-12.5 °C"));
        QCOMPARE(field(read.out, "id"), QString("4660"));
        QVERIFY2(read.err.isEmpty(), qPrintable(read.err));

        const CtlRun write = runCtl({ "write", "ch2.type=T", "ch1.offset=-0.4", "--port", url });
        QVERIFY2(write.code == 0, qPrintable(write.err));
        const CtlRun back = runCtl({ "read", "ch2.type", "ch1.offset", "--port", url, "--format", "json" });
        QCOMPARE(back.out.trimmed(), QString(R"({"ch2.type": "T", "ch1.offset": -0.4})"));

        // The server's line settings hold: said once when settings are given, not otherwise.
        const CtlRun given = runCtl({ "read", "id", "--port", url, "--baud", "19200", "--parity", "even" });
        QCOMPARE(given.code, 0);
        QCOMPARE(given.err.count("have no effect on a " + scheme + ":// line"), 1);
        // A new rate for the module is not one for the server: said before it is written.
        const CtlRun rate = runCtl({ "write", "baud=19200", "--port", url });
        QVERIFY2(rate.err.contains("the server's do not: set the server's serial port to them"), qPrintable(rate.err));
    }

    // A COMn link whose text is a URL is that network line; the link is read, never followed.
    void aComLinkNamesANetworkLine()
    {
        auto sim = std::make_unique<SimProcess>(QStringList { "--listen", "tcp://127.0.0.1:0", "--quiet" });
        QVERIFY2(sim->started(), qPrintable(sim->error()));
        const QString url = sim->ttyPath();
        QVERIFY(QFile::link(url, m_map.filePath("COM20")));
        const CtlRun read = runCtl({ "read", "id", "--port", "COM20" });
        QVERIFY2(read.code == 0, qPrintable(read.err));
        QCOMPARE(read.out.trimmed(), QString("id           14972"));
        // doctor looks at that line, not at the machine's serial devices.
        const CtlRun doctor = runCtl({ "doctor", "--port", "COM20" });
        QVERIFY2(doctor.code == 0, qPrintable(doctor.err));
        QCOMPARE(
            doctor.out, "network line COM20 (" + url + "):\n    connected\n    module 14972 answers at address 1\n");
        sim.reset();
        const CtlRun gone = runCtl({ "read", "id", "--port", "COM20" });
        QCOMPARE(gone.code, 3);
        QVERIFY2(gone.err.contains("cannot connect to COM20 (" + url + "): the connection was refused"),
            qPrintable(gone.err));
        QFile::remove(m_map.filePath("COM20"));
    }

    // A link text that is a URL gone wrong is named by what is wrong with it, as the same text
    // given with --port is, and never as a device that is missing.
    void aComLinkToAMalformedUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no port") << "tcp://127.0.0.1"
                                 << "tcp:// needs a port: tcp://HOST:PORT";
        QTest::newRow("IPv6 address not closed") << "rfc2217://[::1"
                                                 << "an IPv6 address needs its closing ']'";
        QTest::newRow("port not a number") << "modbus-tcp://localhost:x"
                                           << "the port is a number from 1 to 65535";
    }
    void aComLinkToAMalformedUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, reason);
        const CtlRun direct = runCtl({ "read", "id", "--port", url });
        QVERIFY2(direct.err.contains(reason), qPrintable(direct.err));
        QVERIFY(QFile::link(url, m_map.filePath("COM20")));
        const CtlRun mapped = runCtl({ "read", "id", "--port", "COM20" });
        QFile::remove(m_map.filePath("COM20"));
        QCOMPARE(mapped.code, direct.code);
        QVERIFY2(mapped.err.contains("COM20 (" + m_map.filePath("COM20") + ") is a link to a malformed URL: ")
                && mapped.err.contains(reason),
            qPrintable(mapped.err));
        QVERIFY2(!mapped.err.contains("cannot open"), qPrintable(mapped.err));
        QCOMPARE(mapped.err.count('\n'), 1);
    }

    // scan without --port tries a raw line of the map once, at the server's rate, which it
    // does not claim to know.
    void scanTriesARawLineOnce()
    {
        SimProcess sim({ "--listen", "tcp://127.0.0.1:0" });
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        QVERIFY(QFile::link(sim.ttyPath(), m_map.filePath("COM5")));
        const CtlRun json = runCtl({ "scan", "--format", "json" });
        const CtlRun table = runCtl({ "scan" });
        QFile::remove(m_map.filePath("COM5"));
        QVERIFY2(json.code == 0, qPrintable(json.err));
        QCOMPARE(json.out.trimmed(),
            QString(R"({"port": "COM5", "device": "%1", "baud": null, "address": 1})").arg(sim.ttyPath()));
        QVERIFY2(table.out.startsWith("COM5  server  address 1"), qPrintable(table.out));
        // One probe per scan.
        QCOMPARE(sim.log().count(" RX "), 2);
    }

    // A serial server in front of the simulator's terminal, which it opens at 9600 bit/s: raw,
    // where the server's rate must be the module's, and with COM-port control, where ours is sent
    // (the module at 19200 hears only noise at any other rate) and a reply holds bytes 0xFF.
    void throughSer2net_data()
    {
        QTest::addColumn<QString>("accepter");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("moduleRate");
        QTest::newRow("raw") << "tcp"
                             << "tcp"
                             << "9600";
        QTest::newRow("rfc2217") << "telnet(rfc2217),tcp"
                                 << "rfc2217"
                                 << "19200";
    }
    void throughSer2net()
    {
        QFETCH(QString, accepter);
        QFETCH(QString, scheme);
        QFETCH(QString, moduleRate);
        SimProcess sim({ "--ch2", "open", "--id", "0xFFFF", "--baud", moduleRate });
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        Ser2net server;
        QVERIFY2(server.start(accepter, sim.ttyPath()), qPrintable(server.why));
        const QString url = server.url(scheme);

        const CtlRun read = runCtl({ "read", "--port", url, "--baud", moduleRate });
        QVERIFY2(read.code == 0, qPrintable(read.err));
        QCOMPARE(field(read.out, "ch2.temp"), QString("open"));
        QCOMPARE(field(read.out, "id"), QString("65535"));
        const CtlRun write = runCtl({ "write", "ch1.type=E", "--port", url, "--baud", moduleRate });
        QVERIFY2(write.code == 0, qPrintable(write.err));
        QVERIFY(sim.command("show").contains("type1=E"));
        if (scheme == "rfc2217") {
            const CtlRun wrongRate = runCtl({ "read", "id", "--port", url, "--baud", "9600", "--retries", "0" });
            QVERIFY2(wrongRate.code == 4, qPrintable(wrongRate.err));
            QVERIFY2(read.err.isEmpty(), qPrintable(read.err));
            // The module's new rate is followed by ours, with a purge of the server between:
            // the read-back at the new rate, and the next command, are answered.
            const CtlRun moved = runCtl({ "write", "baud=38400", "--port", url, "--baud", moduleRate });
            QVERIFY2(moved.code == 0, qPrintable(moved.err));
            const CtlRun after = runCtl({ "read", "id", "--port", url, "--baud", "38400" });
            QVERIFY2(after.code == 0, qPrintable(after.err));
            QCOMPARE(field(after.out, "id"), QString("65535"));
        }
    }

    // New line settings on an rfc2217 line purge the server's buffers, as a local port flushes
    // its own, after the settings and before the next request; nothing at the first settings.
    void newSettingsPurgeTheServer()
    {
        ComPortServer server;
        const QString url = "rfc2217://127.0.0.1:" + QString::number(server.port());
        const CtlRun r = runCtl({ "write", "baud=19200", "--port", url }, EndBoundMs * 3);
        QVERIFY2(r.code == 0, qPrintable(r.err + server.log().join("\n")));
        QCOMPARE(server.log(),
            (QStringList { "baud 9600", "data 8", "parity 1", "stop 1", "frame 01 06 00 03 00 06", "baud 19200",
                "data 8", "parity 1", "stop 1", "purge 3", "frame 01 03 00 03 00 01" }));
    }

    // A Modbus TCP server no one here wrote, holding the module's registers, and a second client.
    void throughPymodbus()
    {
        const int port = freePort();
        Child server;
        server.process.setProcessChannelMode(QProcess::MergedChannels);
        // The system's interpreter, which has the Debian package.
        server.process.start("/usr/bin/python3", { PymodbusServer, QString::number(port) });
        QVERIFY(server.process.waitForStarted(5000));
        QVERIFY2(waitListening(port, 10000), server.process.readAll().constData());
        const QString url = "modbus-tcp://127.0.0.1:" + QString::number(port);

        const CtlRun read = runCtl({ "read", "--port", url, "--format", "json" });
        QVERIFY2(read.code == 0, qPrintable(read.err));
        QCOMPARE(read.out.trimmed(),
            QString(
                R"({"address": 1, "baud": 9600, "parity": "none", "stop": 1, "ch1.type": "J", "ch2.type": "K", )"
                R"("ch1.offset": 1.5, "ch2.offset": 0.0, "ch1.temp": 25.3, "ch2.temp": -10.5, "module.temp": 31.0, )"
                R"("id": 4242})"));
        const CtlRun write = runCtl({ "write", "ch2.type=T", "ch2.offset=-1.5", "--port", url });
        QVERIFY2(write.code == 0, qPrintable(write.err));
        QCOMPARE(mbpollRead(port, 0x259, 1), QList<int>({ 4 }));
        QCOMPARE(mbpollRead(port, 0x1F5, 1), QList<int>({ 0x10000 - 15 }));
    }

    void connectFailures_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << QString("tcp://127.0.0.1:%1").arg(freePort()) << QStringList()
                                 << "the connection was refused by 127.0.0.1";
        QTest::newRow("name not resolved")
            << "modbus-tcp://" + UnresolvedName << QStringList() << "the name " + UnresolvedName + " was not resolved";
    }
    void connectFailures()
    {
        QFETCH(QString, url);
        QFETCH(QStringList, extra);
        QFETCH(QString, message);
        const CtlRun r = runCtl(QStringList { "read", "--port", url } + extra, 20000);
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.ms < 2000 + 1000, qPrintable(QString::number(r.ms)));
    }

    // A listener whose backlog is full drops further connection attempts: connect times out.
    void connectTimesOut()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = vt58::test::loopback();
        socklen_t len = sizeof a;
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        QCOMPARE(::listen(fd, 0), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        // Fill the backlog with connections that are never accepted.
        std::vector<int> fillers;
        for (int i = 0; i < 4; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(c);
        }
        const QString url = "tcp://127.0.0.1:" + QString::number(ntohs(a.sin_port));
        const CtlRun r = runCtl({ "read", "--port", url, "--connect-timeout", "700" }, 20000);
        for (const int c : fillers)
            ::close(c);
        ::close(fd);
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.contains("no connection to 127.0.0.1 within 700 ms"), qPrintable(r.err));
        QVERIFY2(r.ms >= 650 && r.ms < 700 + 1500, qPrintable(QString::number(r.ms)));
    }

    // Keepalive is on, on a line that waits for a reply that does not come.
    void keepaliveOnAnIdleLine()
    {
        HostileServer server(HostileServer::Kind::Silent);
        const QString port = QString::number(server.port());
        QProcess ctl;
        ctl.start(qEnvironmentVariable("VT58_CTL"),
            { "read", "id", "--port", "tcp://127.0.0.1:" + port, "--timeout", "8000", "--retries", "0" });
        QVERIFY(ctl.waitForStarted(5000));
        QString timer;
        QDeadlineTimer deadline(6000);
        while (!deadline.hasExpired() && !timer.contains("timer:(keepalive,")) {
            QProcess ss;
            ss.start("ss", { "-tnoH", "state", "established", "( dport = :" + port + " )" });
            QVERIFY(ss.waitForFinished(5000));
            timer = QString::fromUtf8(ss.readAll());
            QTest::qWait(100);
        }
        QVERIFY2(timer.contains("timer:(keepalive,"), qPrintable(timer));
        QVERIFY(ctl.waitForFinished(15000));
        QCOMPARE(ctl.exitCode(), 4);
    }

    void hostileServers_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        using K = HostileServer::Kind;
        QTest::newRow("accepts and never speaks") << "tcp" << int(K::Silent) << 4 << "no answer to the read";
        QTest::newRow("floods") << "tcp" << int(K::Flood) << 4 << "the line never went quiet";
        QTest::newRow("floods Modbus TCP") << "modbus-tcp" << int(K::Flood) << 4 << "no answer to the read";
        QTest::newRow("closes mid-reply") << "tcp" << int(K::CloseMidReply) << 3 << "closed the connection";
        QTest::newRow("closes mid-reply, Modbus TCP")
            << "modbus-tcp" << int(K::CloseMidReply) << 3 << "closed the connection";
        QTest::newRow("answers an earlier transaction")
            << "modbus-tcp" << int(K::OldTransaction) << 4 << "no answer to the read";
        QTest::newRow("answers with no MBAP header")
            << "modbus-tcp" << int(K::BadHeader) << 4 << "no answer to the read";
        QTest::newRow("never takes COM-port control")
            << "rfc2217" << int(K::Silent) << 3 << "did not take RFC 2217 COM-port control within 2000 ms";
        QTest::newRow("refuses COM-port control")
            << "rfc2217" << int(K::RefusesRfc2217) << 3 << "refused RFC 2217 COM-port control";
        QTest::newRow("negotiates for ever")
            << "rfc2217" << int(K::NegotiatesForever) << 3 << "did not take RFC 2217 COM-port control";
        QTest::newRow("every telnet sequence cut in half, a reply with 0xFF")
            << "rfc2217" << int(K::SplitRfc2217) << 0 << "";
    }
    void hostileServers()
    {
        QFETCH(QString, scheme);
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(QString, message);
        HostileServer server(static_cast<HostileServer::Kind>(kind));
        const CtlRun r = runCtl(
            { "read", "id", "--port", scheme + "://127.0.0.1:" + QString::number(server.port()) }, EndBoundMs * 3);
        QVERIFY2(r.code == code, qPrintable(r.err));
        QVERIFY2(r.ms < EndBoundMs, qPrintable(QString::number(r.ms)));
        if (code == 0) {
            QCOMPARE(r.out.trimmed(), QString("id           65535"));
            return;
        }
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(r.err.count('\n'), 1);
    }

    // doctor names the one step that fails, and nothing about the machine's serial devices.
    void doctorNamesTheCause_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("text");
        QTest::newRow("module answers") << "modbus-tcp://127.0.0.1:SIM" << QStringList() << 0 << "ok"
                                        << "module 14972 answers at address 1";
        QTest::newRow("no module at the unit id")
            << "modbus-tcp://127.0.0.1:SIM" << QStringList { "--address", "9" } << 4 << "no answer"
            << "unit id (--address) 9";
        QTest::newRow("raw line, no module at the address")
            << "tcp://127.0.0.1:SIM" << QStringList { "--address", "9" } << 4 << "no answer"
            << "server's serial settings (a raw line runs at the server's rate, parity and stop bits, which must be "
               "the module's; ours are not sent, so no sweep of rates can help)";
        QTest::newRow("refused") << QString("tcp://127.0.0.1:%1").arg(freePort()) << QStringList() << 3 << "refused"
                                 << "check the port number";
        QTest::newRow("not resolved") << "tcp://" + UnresolvedName + ":4001" << QStringList() << 3 << "not resolved"
                                      << "the name " + UnresolvedName + " was not resolved";
    }
    void doctorNamesTheCause()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, extra);
        QFETCH(int, code);
        QFETCH(QString, cause);
        QFETCH(QString, text);
        const QString scheme = line.section(':', 0, 0);
        SimProcess sim({ "--listen", scheme + "://127.0.0.1:0", "--quiet" });
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        line.replace("SIM", sim.ttyPath().section(':', -1));
        const CtlRun r = runCtl(QStringList { "doctor", "--port", line, "--format", "json" } + extra, 20000);
        QCOMPARE(r.code, code);
        const auto report = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(report.value("cause").toString(), cause);
        QVERIFY2(report.value("text").toString().contains(text), qPrintable(r.out));
        QVERIFY2(!report.contains("devices"), qPrintable(r.out));
    }

    // Through a serial server that carries our settings, doctor sweeps the rates when none
    // answers at those asked, and names the rate (and address) a module answers at, or that
    // none does at any. Through a raw one the server's rate holds: no sweep, and it says so.
    void doctorOnASerialServer_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QStringList>("module");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("baud");
        QTest::addColumn<QString>("text");
        QTest::newRow("at another rate") << "rfc2217" << QStringList { "--baud", "19200" } << QStringList() << 19200
                                         << "one answers at 19200 bit/s, address 1: run again with --baud 19200";
        QTest::newRow("at another rate and address")
            << "rfc2217" << QStringList { "--baud", "38400", "--address", "7" } << QStringList { "--address", "3" }
            << 38400 << "one answers at 38400 bit/s, address 7: run again with --baud 38400 --address 7";
        QTest::newRow("at another address")
            << "rfc2217" << QStringList { "--address", "7" } << QStringList { "--address", "3" } << 9600
            << "one answers at 9600 bit/s, address 7: run again with --address 7";
        QTest::newRow("at no rate") << "rfc2217" << QStringList { "--drop", "100" } << QStringList() << 0
                                    << "no module answers at address 1, 9600 bit/s, none, 1 stop bit, nor at any of "
                                       "300 600 1200 2400 4800 9600 19200 38400 57600 115200 bit/s through the server";
        QTest::newRow("raw, at another rate than the server's")
            << "tcp" << QStringList { "--baud", "19200" } << QStringList() << 0 << "no sweep of rates can help";
    }
    void doctorOnASerialServer()
    {
        QFETCH(QString, scheme);
        QFETCH(QStringList, module);
        QFETCH(QStringList, extra);
        QFETCH(int, baud);
        QFETCH(QString, text);
        SimProcess sim(module);
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        Ser2net server;
        QVERIFY2(server.start(scheme == "tcp" ? "tcp" : "telnet(rfc2217),tcp", sim.ttyPath()), qPrintable(server.why));
        const CtlRun r = runCtl(
            QStringList { "doctor", "--port", server.url(scheme), "--format", "json" } + extra, EndBoundMs * 5);
        QCOMPARE(r.code, 4);
        const auto report = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(report.value("cause").toString(), QString("no answer"));
        QVERIFY2(report.value("text").toString().contains(text), qPrintable(r.out));
        QCOMPARE(report.value("answers_at").toObject().value("baud").toInt(), baud);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    }

    // The server stopped mid-watch and started again: a row for every slot meanwhile, named
    // "connection lost", and values again once it is back (reconnects within 5 s of it).
    void watchThroughServerRestart()
    {
        const int port = freePort();
        const QString listen = "modbus-tcp://127.0.0.1:" + QString::number(port);
        auto sim = std::make_unique<SimProcess>(QStringList { "--listen", listen, "--quiet" });
        QVERIFY2(sim->started(), qPrintable(sim->error()));
        QProcess watch;
        watch.start(
            qEnvironmentVariable("VT58_CTL"), { "watch", "--port", listen, "--interval", "0.2", "--format", "json" });
        QVERIFY(watch.waitForStarted(5000));
        QStringList statuses;
        auto rowsUntil = [&](const QString& status, int count, int timeoutMs) {
            QDeadlineTimer deadline(timeoutMs);
            int seen = 0;
            while (seen < count && !deadline.hasExpired()) {
                if (!watch.canReadLine() && !watch.waitForReadyRead(100))
                    continue;
                while (watch.canReadLine()) {
                    const auto row = QJsonDocument::fromJson(watch.readLine()).object();
                    statuses << row.value("status").toString();
                    if (statuses.back() == status)
                        ++seen;
                }
            }
            return seen >= count;
        };
        QVERIFY2(rowsUntil("ok", 3, 10000), qPrintable(statuses.join(", ")));
        sim->stop();
        sim.reset();
        QVERIFY2(rowsUntil("connection lost", 5, 10000), qPrintable(statuses.join(", ")));
        sim = std::make_unique<SimProcess>(QStringList { "--listen", listen, "--quiet" });
        QVERIFY2(sim->started(), qPrintable(sim->error()));
        QElapsedTimer back;
        back.start();
        QVERIFY2(rowsUntil("ok", 2, 10000), qPrintable(statuses.join(", ")));
        QVERIFY2(back.elapsed() < 5000 + 1500, qPrintable(QString::number(back.elapsed())));
        ::kill(static_cast<pid_t>(watch.processId()), SIGINT);
        QVERIFY(watch.waitForFinished(5000));
        QCOMPARE(watch.exitCode(), 0);
        // Nothing but answers and the named loss.
        statuses.removeAll("ok");
        statuses.removeAll("connection lost");
        QVERIFY2(statuses.isEmpty(), qPrintable(statuses.join(", ")));
    }

private:
    QTemporaryDir m_map;
};

QTEST_GUILESS_MAIN(TstNetworkLines)
#include "tst_network_lines.moc"
