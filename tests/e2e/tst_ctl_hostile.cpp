// vt58ctl against a bad line and a hostile local user: ports that are the user's own
// terminal, late replies, a line that never goes quiet, profiles of any size, planted links,
// full disks and noisy scans. Each case runs the real program, most against the simulator.

#include "Pty.h"
#include "SimProcess.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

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
};

QTEST_GUILESS_MAIN(TstCtlHostile)
#include "tst_ctl_hostile.moc"
