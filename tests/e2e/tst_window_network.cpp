// The program as main() builds it, splash first, with network lines in its COM map: ser2net in
// front of the simulator's pseudo-terminal (telnet with RFC 2217, and raw), the simulator's own
// TCP server, vt58ctl serve owning the simulator's line for the window and another client, and a
// server of this test's own that accepts and never speaks. Everything listens on 127.0.0.1 only. A watchdog measures
// how long the event loop goes without its timers.

#include "CtlProcess.h"
#include "Files.h"
#include "FormSetup.h"
#include "LiveHost.h"
#include "Loopback.h"
#include "Pty.h"
#include "SimProcess.h"
#include "Watchdog.h"
#include "comm/StandbySerial.h"
#include "ui/Program.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vt58;
using test::accepts;
using test::freePort;
using test::SilentServer;
using window::Control;

namespace {

constexpr int Pc9600 = 5;
constexpr int Pc19200 = 6;
constexpr int Pc38400 = 7;
constexpr int Pc115200 = 11;
// The longest the loop may be held while a network entry connects.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 ConnectHoldMs = 60;
#else
constexpr qint64 ConnectHoldMs = 20;
#endif
// The splash brings up the main window at its 15th 100 ms tick.
constexpr int SplashMs = 1500;
// A module whose every field differs from the simulator's defaults and from its neighbours'.
const QStringList EveryFieldSim { "--type1", "R", "--type2", "E", "--offset1", "-1.5", "--offset2", "2.5", "--ch1",
    "20", "--ch2", "open", "--module-temp", "31.5", "--id", "0x1234" };

bool waitAccepting(int port, int timeoutMs)
{
    return QTest::qWaitFor([port] { return accepts(port); }, timeoutMs);
}

// ser2net in front of a terminal, on 127.0.0.1:port; stopped at destruction.
struct Ser2net {
    Ser2net(const QString& accepter, const QString& tty)
        : port(freePort())
        , m_accepter(accepter)
        , m_tty(tty)
    {
    }
    ~Ser2net() { stop(); }
    bool start()
    {
        const QString config = dir.filePath("ser2net.yaml");
        if (!test::writeFile(config,
                QString("connection: &sim\n  accepter: %1,127.0.0.1,%2\n  connector: serialdev,%3,9600n81,local\n")
                    .arg(m_accepter)
                    .arg(port)
                    .arg(m_tty)
                    .toUtf8()))
            return false;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start("ser2net", { "-d", "-u", "-c", config, "-P", dir.filePath("pid") });
        return process.waitForStarted(5000) && waitAccepting(port, 5000);
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    QTemporaryDir dir;
    QProcess process;
    const int port;

private:
    QString m_accepter;
    QString m_tty;
};

// The program with its network lines: links are made first, then start() builds the serial
// layer as main() does and shows the splash.
struct Rig {
    bool link(int com, const QString& target)
    {
        const QString at = env.ports() + "/COM" + QString::number(com);
        return ::symlink(target.toUtf8().constData(), at.toUtf8().constData()) == 0;
    }
    void start()
    {
        sio.emplace(host.sio, host.sio.portMap());
        program.emplace(host.services, *sio);
        watchdog.start();
        clock.start();
        program->start();
    }
    bool mainShown(int timeoutMs = 5000)
    {
        return QTest::qWaitFor(
            [this] { return program->mainWindow() && program->mainWindow()->isVisible(); }, timeoutMs);
    }
    ui::frmMain& win() { return *program->mainWindow(); }
    QStringList portList()
    {
        QStringList out;
        for (int i = 0; i < win().count(Control::ComboPort); ++i)
            out << QString::fromStdString(win().itemText(Control::ComboPort, i));
        return out;
    }
    void click(Control c) { qobject_cast<QAbstractButton*>(win().control(c))->click(); }
    bool portOpen() { return win().logic().oComm() && win().logic().oComm()->PortOpen(); }
    bool open(const QString& com, int pcBaud)
    {
        win().setSelected(Control::ComboPort, int(portList().indexOf(com)));
        win().setSelected(Control::Combt, pcBaud);
        click(Control::cmdOpenPort);
        return portOpen();
    }
    QStringList lines()
    {
        return QString::fromStdString(win().text(Control::txtMonitor)).split("\r\n", Qt::SkipEmptyParts);
    }
    int received() { return int(lines().count("接收: ")); }
    bool exchange(Control button, int timeoutMs = 3000)
    {
        const int before = received();
        click(button);
        return QTest::qWaitFor([&] { return received() > before; }, timeoutMs);
    }
    // "name=text" and "name@n" that do not hold, empty when all do.
    QStringList mismatches(const QStringList& expected)
    {
        QStringList bad;
        for (const QString& s : expected) {
            const test::SetupItem item = test::parseSetup(s);
            if (item.isText) {
                if (const auto t = QString::fromStdString(win().text(item.control)); t != item.text)
                    bad << s + " but is \"" + t + "\"";
            } else if (const int p = win().selected(item.control); p != item.position) {
                bad << s + " but is @" + QString::number(p);
            }
        }
        return bad;
    }
    // Each read button in turn, what it shows against EveryFieldSim's values: "button: mismatch"
    // for each that does not hold, "button: no reply" for each not answered; empty when all hold.
    QStringList readEveryField()
    {
        const std::vector<std::pair<Control, QStringList>> reads = {
            { Control::Command20, { "fhGPRSaddr=1" } },
            { Control::Command7, { "bt@5" } },
            { Control::Command65, { "usart_stop@0" } },
            { Control::Command55, { "usart_PS@0" } },
            { Control::Command11, { "Array_type_CH1@2", "Array_type_CH2@5" } },
            { Control::Command22, { "just1=-1.5", "just2=2.5" } },
            { Control::Command12, { "CH1=18.5", "CH2=错误" } },
            { Control::Command25, { "NtcTemp=31.5" } },
            { Control::Command36, { "random_ID=4660" } },
        };
        QStringList bad;
        for (const auto& [button, expected] : reads) {
            const std::string_view n = window::controlName(button);
            const QString name = QString::fromUtf8(n.data(), qsizetype(n.size()));
            if (!exchange(button))
                bad << name + ": no reply";
            for (const QString& m : mismatches(expected))
                bad << name + ": " + m;
        }
        return bad;
    }
    qint64 held()
    {
        const qint64 worst = watchdog.worstBlockMs();
        qInfo("event loop held at most %lld ms", static_cast<long long>(worst));
        return worst;
    }

    test::PrivateEnv env;
    test::LiveHost host { env };
    std::optional<comm::StandbySerial> sio;
    std::optional<ui::Program> program;
    test::Watchdog watchdog;
    QElapsedTimer clock;
};

QString rfc2217(int port)
{
    return "rfc2217://127.0.0.1:" + QString::number(port);
}
QString raw(int port)
{
    return "tcp://127.0.0.1:" + QString::number(port);
}

} // namespace

class TstWindowNetwork : public QObject {
    Q_OBJECT
private slots:
    void readsEveryFieldThroughEachKind_data()
    {
        QTest::addColumn<QString>("accepter");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("pcBaud");
        QTest::newRow("rfc2217") << "telnet(rfc2217),tcp"
                                 << "rfc2217" << Pc9600;
        // The server's 9600 holds whatever the window's PC rate says.
        QTest::newRow("raw, PC settings not applied") << "tcp"
                                                      << "tcp" << Pc115200;
    }
    void readsEveryFieldThroughEachKind()
    {
        QFETCH(QString, accepter);
        QFETCH(QString, scheme);
        QFETCH(int, pcBaud);
        Rig r;
        test::SimProcess sim(EveryFieldSim, r.env.ports());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        Ser2net server(accepter, sim.ttyPath());
        QVERIFY2(server.start(), server.process.readAll().constData());
        QVERIFY(r.link(20, scheme + "://127.0.0.1:" + QString::number(server.port)));
        r.start();
        QVERIFY(r.mainShown());
        QCOMPARE(r.portList(), QStringList { "COM20" });
        QVERIFY(r.open("COM20", pcBaud));
        r.win().setText(Control::Slaveaddr, "1");
        const QStringList bad = r.readEveryField();
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join("; ")));
        QVERIFY(r.host.dialogs.shown.empty());
    }

    // vt58ctl serve owns the simulator's line; the window reaches it through the RTU-over-TCP
    // listener while mbpoll polls the same module through the Modbus TCP one. A write the
    // server refuses shows in the window as the module's own refusal and never reaches the line.
    void throughServeBesideAnotherClient_data()
    {
        QTest::addColumn<bool>("allowWrites");
        QTest::addColumn<QString>("typeReply"); // how the pane's last line after the type write begins
        QTest::addColumn<int>("typeAfter");
        QTest::newRow("writes refused") << false << "01 非法功能" << 2;
        QTest::newRow("writes allowed") << true << "01 06 02 58 00 03" << 3;
    }
    void throughServeBesideAnotherClient()
    {
        QFETCH(bool, allowWrites);
        QFETCH(QString, typeReply);
        QFETCH(int, typeAfter);
        Rig r;
        test::SimProcess sim(EveryFieldSim, r.env.ports());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        QStringList args { "serve", "--port", sim.ttyPath(), "--listen", "tcp://127.0.0.1:0", "--listen",
            "modbus-tcp://127.0.0.1:0" };
        if (allowWrites)
            args << "--allow-writes";
        test::CtlChild serve(args);
        QVERIFY2(serve.waitFor("serving", true), qPrintable(serve.err()));
        const QStringList urls = serve.out().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(urls.size(), 2);
        QVERIFY(urls[0].startsWith("tcp://") && urls[1].startsWith("modbus-tcp://"));
        QVERIFY(r.link(20, urls[0]));

        // Line by line, so that what it printed is there when it is stopped.
        QProcess mbpoll;
        mbpoll.setProcessChannelMode(QProcess::MergedChannels);
        mbpoll.start("stdbuf",
            { "-oL", "mbpoll", "-m", "tcp", "-p", urls[1].section(':', -1), "-a", "1", "-0", "-r", "40", "-c", "2",
                "-l", "20", "127.0.0.1" });
        QVERIFY(mbpoll.waitForStarted());

        r.start();
        QVERIFY(r.mainShown());
        QCOMPARE(r.portList(), QStringList { "COM20" });
        QVERIFY(r.open("COM20", Pc9600));
        r.win().setText(Control::Slaveaddr, "1");
        const QStringList bad = r.readEveryField();
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join("; ") + "\n" + serve.err()));

        r.win().setSelected(Control::Array_type_CH1, 3);
        QVERIFY(r.exchange(Control::Command26));
        QVERIFY2(r.lines().last().startsWith(typeReply), qPrintable(r.lines().last()));
        // The station address belongs to the server's line, allowed writes or not.
        QVERIFY(r.exchange(Control::Command21));
        QCOMPARE(r.lines().last(), QString("03 非法数据值"));
        QVERIFY2(serve.waitFor(QRegularExpression("from 127\\.0\\.0\\.1:\\d+ refused"), true, 5000),
            qPrintable(serve.err()));
        QVERIFY(r.exchange(Control::Command27));
        QCOMPARE(r.win().selected(Control::Array_type_CH1), typeAfter);
        QCOMPARE(sim.log().contains("RX 01 06 02 58 00 03"), allowWrites);
        QVERIFY2(!sim.log().contains("RX 01 06 00 01"), qPrintable(sim.log()));

        // Still polling: it ends only on an error it cannot go on from.
        QCOMPARE(mbpoll.state(), QProcess::Running);
        mbpoll.kill();
        mbpoll.waitForFinished();
        const QString polled = QString::fromUtf8(mbpoll.readAll());
        // Polled all along the window's reads: 18.5 and the open sensor's -2048 on the channels.
        QVERIFY2(polled.count(QRegularExpression("\\[40\\]:\\s+185\\s+\\[41\\]:\\s+63488 \\(-2048\\)")) > 10,
            qPrintable(polled.left(400)));
        // Never kept waiting past its timeout by the window's requests.
        QVERIFY2(!polled.contains("failed"), qPrintable(polled));
        QVERIFY(r.host.dialogs.shown.empty());
    }

    // The module's rate set from the window, then the PC's: the server's line follows each open.
    void rfc2217FollowsTheWindowsSettings()
    {
        Rig r;
        test::SimProcess sim({}, r.env.ports());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        Ser2net server("telnet(rfc2217),tcp", sim.ttyPath());
        QVERIFY2(server.start(), server.process.readAll().constData());
        QVERIFY(r.link(2, rfc2217(server.port)));
        r.start();
        QVERIFY(r.mainShown());
        QVERIFY(r.open("COM2", Pc9600));
        r.win().setText(Control::Slaveaddr, "1");
        r.win().setSelected(Control::bt, Pc38400);
        QVERIFY(r.exchange(Control::Command6)); // answered at the old rate
        r.click(Control::cmdClosePort);
        // At the old rate the module no longer hears the window.
        QVERIFY(r.open("COM2", Pc9600));
        const int before = r.received();
        r.click(Control::Command7);
        QTest::qWait(1000);
        QCOMPARE(r.received(), before);
        r.click(Control::cmdClosePort);
        QVERIFY(r.open("COM2", Pc38400));
        r.win().setSelected(Control::bt, 0);
        QVERIFY(r.exchange(Control::Command7));
        QCOMPARE(r.win().selected(Control::bt), Pc38400);
    }

    // A raw line comes first in the scan and is passed over without a line in the pane; the
    // rfc2217 line is tried at each rate, and the module found at its own.
    void autoDetectThroughRfc2217FindsTheRate()
    {
        Rig r;
        test::SimProcess sim({ "--baud", "19200" }, r.env.ports());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const int own = freePort();
        test::SimProcess rawSim({ "--listen", raw(own) }, r.env.ports());
        QVERIFY2(rawSim.started(), qPrintable(rawSim.error()));
        QVERIFY(waitAccepting(own, 5000));
        Ser2net server("telnet(rfc2217),tcp", sim.ttyPath());
        QVERIFY2(server.start(), server.process.readAll().constData());
        QVERIFY(r.link(1, raw(own)));
        QVERIFY(r.link(2, rfc2217(server.port)));
        r.start();
        QVERIFY(r.mainShown());
        QCOMPARE(r.portList(), QStringList({ "COM1", "COM2" }));
        r.click(Control::Command1);
        QTRY_VERIFY_WITH_TIMEOUT(r.win().enabled(Control::Command1) && r.lines().contains("检测完成!"), 60000);
        const QStringList l = r.lines();
        QVERIFY2(l.filter("COM-1,").isEmpty(), qPrintable(l.filter("COM-1,").join("; ")));
        QVERIFY(l.contains("开始检测: COM-2, 波特率 = 9600"));
        QVERIFY(l.contains("完成检测: COM-2, 波特率 = 9600, 通讯超时"));
        QVERIFY(l.contains("完成检测: COM-2, 波特率 = 19200, 通讯正常"));
        QCOMPARE(r.win().text(Control::ComboPort), std::string("COM2"));
        QCOMPARE(r.win().text(Control::Combt), std::string("19200"));
        QVERIFY(r.open("COM2", Pc19200));
        QVERIFY(r.exchange(Control::Command36));
    }

    // The server takes the connection and never answers the telnet negotiation: the window
    // comes up with the splash, without that port, and its loop is never held meanwhile, nor
    // while the detector passes the port that is still connecting.
    void unansweringServerLeftOutWithinTheSplash()
    {
        Rig r;
        test::Pty pty;
        QVERIFY(r.link(1, QString::fromStdString(pty.slavePath())));
        SilentServer silent;
        QVERIFY(r.link(4, rfc2217(silent.port())));
        // A gateway's frames are no RTU frames for the monitor pane: never listed.
        QVERIFY(r.link(5, "modbus-tcp://127.0.0.1:" + QString::number(silent.port())));
        r.start();
        qint64 splashHeld = -1;
        // Before the main window is made, which is work of its own.
        QTimer::singleShot(SplashMs - 150, [&] { splashHeld = r.watchdog.worstBlockMs(); });
        QVERIFY(r.mainShown());
        QVERIFY2(r.clock.elapsed() < SplashMs + 500, qPrintable(QString::number(r.clock.elapsed())));
        QCOMPARE(r.portList(), QStringList { "COM1" });
        QVERIFY(silent.accepted() >= 1);
        QVERIFY(!r.sio->standing(4));
        qInfo("event loop held at most %lld ms in the splash", static_cast<long long>(splashHeld));
        QVERIFY(splashHeld >= 0 && splashHeld < ConnectHoldMs);

        r.watchdog.start();
        r.click(Control::Command1);
        QTRY_VERIFY_WITH_TIMEOUT(r.lines().contains("开始检测: COM-4, 波特率 = 300"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(r.lines().contains("完成检测: COM-4, 波特率 = 300, 通讯超时"), 5000);
        QVERIFY(!r.sio->standing(4));
        QVERIFY(r.held() < ConnectHoldMs);
        QVERIFY(r.host.dialogs.shown.empty());
    }

    // A server may close a line that stands by, as vt58ctl serve closes an idle client: the
    // line is connected again before it is asked for, and the port opens the first time.
    void closedWhileStandingByConnectedAgain()
    {
        Rig r;
        SilentServer server;
        QVERIFY(r.link(6, raw(server.port())));
        r.start();
        QVERIFY(r.mainShown());
        QVERIFY(r.sio->standing(6));
        QCOMPARE(server.accepted(), 1);
        server.closeClients();
        QTRY_COMPARE_WITH_TIMEOUT(server.accepted(), 2, 2 * comm::StandbySerial::StandbyCheckMs + 3000);
        QTRY_VERIFY(r.sio->standing(6));
        QVERIFY(r.open("COM6", Pc9600));
        QVERIFY(r.host.dialogs.shown.empty());
    }

    // ser2net stopped while the window has its line open: as an unplugged adapter, a read goes
    // nowhere and nothing is said; once it is back, "关闭" and "打开" reconnect.
    void serverStoppedWhileOpen_data()
    {
        QTest::addColumn<QString>("accepter");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("rfc2217") << "telnet(rfc2217),tcp"
                                 << "rfc2217";
        QTest::newRow("raw") << "tcp"
                             << "tcp";
    }

    // Stopped and started again while the window had the line closed: the line that stood by
    // is found lost at the next open and connected again.
    void serverRestartedWhileClosed()
    {
        Rig r;
        test::SimProcess sim({}, r.env.ports());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        Ser2net server("telnet(rfc2217),tcp", sim.ttyPath());
        QVERIFY2(server.start(), server.process.readAll().constData());
        QVERIFY(r.link(3, rfc2217(server.port)));
        r.start();
        QVERIFY(r.mainShown());
        r.win().setText(Control::Slaveaddr, "1");
        QVERIFY(r.open("COM3", Pc9600));
        QVERIFY(r.exchange(Control::Command8));
        r.click(Control::cmdClosePort);
        r.watchdog.pause();
        server.stop();
        QVERIFY2(server.start(), server.process.readAll().constData());
        r.watchdog.resume();
        QTRY_VERIFY_WITH_TIMEOUT(r.open("COM3", Pc9600), 10000);
        QVERIFY(r.exchange(Control::Command8));
        QCOMPARE(r.win().text(Control::CH1), std::string("25.3"));
        QVERIFY(r.held() < test::MaxBlockMs);
    }
    void serverStoppedWhileOpen()
    {
        QFETCH(QString, accepter);
        QFETCH(QString, scheme);
        Rig r;
        test::SimProcess sim({}, r.env.ports());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        Ser2net server(accepter, sim.ttyPath());
        QVERIFY2(server.start(), server.process.readAll().constData());
        QVERIFY(r.link(3, scheme + "://127.0.0.1:" + QString::number(server.port)));
        r.start();
        QVERIFY(r.mainShown());
        r.win().setText(Control::Slaveaddr, "1");
        QVERIFY(r.open("COM3", Pc9600));
        QVERIFY(r.exchange(Control::Command8));
        QCOMPARE(r.win().text(Control::CH1), std::string("25.3"));

        r.watchdog.pause();
        server.stop();
        r.watchdog.resume();
        QTest::qWait(300);
        const int received = r.received();
        r.click(Control::Command8);
        QTest::qWait(700);
        QCOMPARE(r.received(), received);
        QVERIFY(r.portOpen());
        QVERIFY(r.win().enabled(Control::cmdClosePort));
        QVERIFY(r.host.dialogs.shown.empty());

        r.watchdog.pause();
        QVERIFY2(server.start(), server.process.readAll().constData());
        r.watchdog.resume();
        r.click(Control::cmdClosePort);
        QTRY_VERIFY_WITH_TIMEOUT(r.open("COM3", Pc9600), 10000);
        QVERIFY(r.exchange(Control::Command8));
        QCOMPARE(r.win().text(Control::CH1), std::string("25.3"));
        QVERIFY(r.held() < test::MaxBlockMs);
    }
};

QTEST_MAIN(TstWindowNetwork)
#include "tst_window_network.moc"
