// vt58ctl against a bad line and a hostile local user: ports that are the user's own
// terminal, late replies, a line that never goes quiet, profiles of any size, planted links,
// full disks and noisy scans. Each case runs the real program, most against the simulator.

#include "Pty.h"
#include "SimProcess.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using vt58::test::PrivatePortMap;
using vt58::test::Pty;
using vt58::test::SimProcess;

namespace {

struct Run {
    int code = -1;
    QString out;
    QString err;
    qint64 ms = 0;
};

Run ctl(QProcess& p, const QStringList& args, int timeoutMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    p.start(qEnvironmentVariable("VT58_CTL"), args);
    Run r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.ms = clock.elapsed();
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

Run ctl(const QStringList& args, int timeoutMs = 60000)
{
    QProcess p;
    return ctl(p, args, timeoutMs);
}

} // namespace

class TstCtlHostile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(!qEnvironmentVariable("VT58_CTL").isEmpty()); }

    // The user's own terminal is never taken for a port: no Modbus bytes on the screen, and the
    // terminal is not left raw.
    void theUsersOwnTerminalIsRefused_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("controlling");
        QTest::newRow("/dev/tty") << "/dev/tty" << true;
        QTest::newRow("standard input by /proc/self/fd/0") << "/proc/self/fd/0" << false;
        QTest::newRow("the controlling terminal by its name") << "PTY" << true;
    }
    void theUsersOwnTerminalIsRefused()
    {
        QFETCH(QString, port);
        QFETCH(bool, controlling);
        PrivatePortMap map;
        Pty screen;
        QVERIFY(screen.ok());
        termios cooked {};
        QVERIFY(tcgetattr(screen.slaveFd(), &cooked) == 0);
        cooked.c_lflag |= ICANON | ECHO;
        cfsetospeed(&cooked, B38400);
        QVERIFY(tcsetattr(screen.slaveFd(), TCSANOW, &cooked) == 0);
        const std::string tty = screen.slavePath();
        QProcess p;
        p.setStandardInputFile(QString::fromStdString(tty));
        if (controlling)
            p.setChildProcessModifier([tty] {
                ::setsid();
                ::ioctl(::open(tty.c_str(), O_RDWR), TIOCSCTTY, 0);
            });
        const Run r = ctl(p, { "read", "id", "--port", port == "PTY" ? QString::fromStdString(tty) : port });
        QCOMPARE(r.code, 3);
        QVERIFY2(
            r.err.contains("own terminal or one of its standard streams, which is never opened"), qPrintable(r.err));
        QVERIFY(screen.read(1, 100).empty());
        termios after {};
        QVERIFY(tcgetattr(screen.slaveFd(), &after) == 0);
        QCOMPARE(after.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
        QCOMPARE(cfgetospeed(&after), speed_t(B38400));
    }

    // A reply that comes after its request timed out is never the answer to a later request of
    // the same shape (module.temp and id are both one register): the program ends with the
    // right values or with exit 4, never with wrong ones.
    void lateRepliesAreNeverTakenForTheNextRequest_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<int>("stallMs"); // the simulator stopped for this long as the command starts
        QTest::addColumn<bool>("mustAnswer");
        QTest::newRow("delay half the timeout") << QStringList { "--delay", "100" } << 0 << true;
        QTest::newRow("delay of the timeout") << QStringList { "--delay", "200" } << 0 << false;
        QTest::newRow("delay one and a half timeouts") << QStringList { "--delay", "300" } << 0 << false;
        QTest::newRow("stopped for one and a half timeouts") << QStringList {} << 300 << false;
        QTest::newRow("stopped for three timeouts") << QStringList {} << 600 << false;
    }
    void lateRepliesAreNeverTakenForTheNextRequest()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(int, stallMs);
        QFETCH(bool, mustAnswer);
        PrivatePortMap map;
        SimProcess sim(simArgs + QStringList { "--com", "1", "--quiet" }, QString::fromStdString(map.path()));
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        QProcess p;
        if (stallMs)
            ::kill(pid_t(sim.pid()), SIGSTOP);
        p.start(qEnvironmentVariable("VT58_CTL"),
            { "read", "module.temp", "id", "--port", "COM1", "--format", "json", "--timeout", "200" });
        QVERIFY(p.waitForStarted());
        if (stallMs) {
            // The end of the stall is the scenario itself, not a wait for a result.
            QTest::qWait(stallMs);
            ::kill(pid_t(sim.pid()), SIGCONT);
        }
        QVERIFY(p.waitForFinished(30000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        if (mustAnswer)
            QCOMPARE(p.exitCode(), 0);
        QVERIFY2(p.exitCode() == 0 || p.exitCode() == 4, qPrintable(err));
        if (p.exitCode() == 4) {
            QVERIFY2(err.contains("no answer"), qPrintable(err));
            return;
        }
        const QJsonObject values = QJsonDocument::fromJson(out.toUtf8()).object();
        QCOMPARE(values.value("module.temp").toDouble(), 31.0);
        QCOMPARE(values.value("id").toInt(), 14972);
    }

    // A line that never goes quiet ends the command within its time, naming why.
    void aLineThatNeverGoesQuiet()
    {
        PrivatePortMap map;
        SimProcess sim({ "--com", "1", "--quiet", "--flood", "50000" }, QString::fromStdString(map.path()));
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const Run r = ctl({ "read", "id", "--port", "COM1", "--timeout", "100", "--retries", "1" }, 10000);
        QCOMPARE(r.code, 4);
        QVERIFY2(
            r.err.contains(QRegularExpression("the line never went quiet \\(\\d+ bytes in \\d+ ms\\): another master "
                                              "or noise on the line")),
            qPrintable(r.err));
        QVERIFY2(r.ms < 2000, qPrintable(QString::number(r.ms)));
    }
};

QTEST_GUILESS_MAIN(TstCtlHostile)
#include "tst_ctl_hostile.moc"
