// Why a port did not open, as the serial layer names it per port: missing, no permission,
// busy, not a serial line, the console, or the program's own terminal and standard streams,
// which are never opened. Each open runs in a child, so that it can have a terminal of its
// own, other standard streams or another user.

#include "Pty.h"
#include "comm/TermiosSerial.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace vt58;
using comm::PortMap;
using comm::TermiosSerial;
using Cause = TermiosSerial::Cause;

Q_DECLARE_METATYPE(Cause)

namespace {
enum Setup {
    Plain = 0,
    AsNobody = 1, // the child runs as another user
    OwnTerminal = 2, // the child starts a session with the first terminal as its own
    Streams = 4, // the child's standard input and output are the second terminal
    Flocked = 8, // the test holds an flock on the free terminal
    Console = 16, // the free terminal counts as the system console
};

struct Outcome {
    std::int32_t result = 1;
    Cause cause = Cause::None;
    int error = 0;
};

struct Rig {
    Rig()
    {
        QVERIFY(own.ok() && stream.ok() && free.ok());
        // Another user must be able to reach the links, though not the devices.
        QVERIFY(::chmod(QFile::encodeName(map.path()).constData(), 0755) == 0);
    }
    QString path(const QString& target) const
    {
        if (target == "OWN")
            return QString::fromStdString(own.slavePath());
        if (target == "STREAM")
            return QString::fromStdString(stream.slavePath());
        if (target == "FREE")
            return QString::fromStdString(free.slavePath());
        if (target == "FILE") {
            QFile f(files.filePath("plain"));
            f.open(QIODevice::WriteOnly);
            return f.fileName();
        }
        return target;
    }
    // Opens COM1, linked to target, in a child set up as asked.
    Outcome open(const QString& target, int setup)
    {
        if (!target.isEmpty() && !QFile::link(path(target), map.filePath("COM1")))
            return {};
        if (setup & AsNobody)
            ::chmod(free.slavePath().c_str(), 0600);
        int flocked = -1;
        if (setup & Flocked) {
            flocked = ::open(free.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            ::flock(flocked, LOCK_EX);
        }
        int report[2];
        if (::pipe(report) != 0)
            return {};
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            if (setup & OwnTerminal) {
                ::setsid();
                const int fd = ::open(own.slavePath().c_str(), O_RDWR);
                ::ioctl(fd, TIOCSCTTY, 0);
            }
            if (setup & Streams) {
                const int fd = ::open(stream.slavePath().c_str(), O_RDWR | O_NOCTTY);
                ::dup2(fd, STDIN_FILENO);
                ::dup2(fd, STDOUT_FILENO);
            }
            if ((setup & AsNobody) && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(1);
            PortMap ports = PortMap::fromDirectory(map.path().toStdString());
            if (setup & Console)
                ports.setConsoleDevices({ free.slavePath() });
            TermiosSerial sio(ports, locks.path().toStdString());
            Outcome o;
            o.result = sio.sio_open(1);
            o.cause = sio.openFailure(1).cause;
            o.error = sio.openFailure(1).error;
            sio.sio_close(1);
            (void)!::write(report[1], &o, sizeof o);
            ::_exit(0);
        }
        ::close(report[1]);
        Outcome o;
        if (::read(report[0], &o, sizeof o) != sizeof o)
            o.result = 1;
        ::close(report[0]);
        ::waitpid(child, nullptr, 0);
        if (flocked >= 0)
            ::close(flocked);
        return o;
    }
    test::Pty own, stream, free;
    QTemporaryDir map, locks, files;
};
} // namespace

class TstOpenFailures : public QObject {
    Q_OBJECT
private slots:
    void whyAPortDidNotOpen_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("setup");
        QTest::addColumn<int>("result");
        QTest::addColumn<Cause>("cause");
        QTest::addColumn<int>("error");
        const int failed = TermiosSerial::ErrOpenFailed;
        QTest::newRow("a terminal that is free") << "FREE" << int(Plain) << 0 << Cause::None << 0;
        QTest::newRow("not in the map") << QString() << int(Plain) << int(TermiosSerial::ErrBadPort) << Cause::NotMapped
                                        << 0;
        QTest::newRow("missing") << "/dev/ttyUSB-missing-device" << int(Plain) << failed << Cause::Missing << ENOENT;
        QTest::newRow("a regular file") << "FILE" << int(Plain) << failed << Cause::NotSerial << 0;
        QTest::newRow("a device that is no terminal")
            << "/dev/null" << int(Plain) << failed << Cause::NotSerial << ENOTTY;
        QTest::newRow("no permission") << "FREE" << int(AsNobody) << failed << Cause::NoPermission << EACCES;
        QTest::newRow("held by another program")
            << "FREE" << int(Flocked) << int(TermiosSerial::ErrBusy) << Cause::Busy << EWOULDBLOCK;
        QTest::newRow("the system console") << "FREE" << int(Console) << failed << Cause::Console << 0;
        QTest::newRow("own terminal as /dev/tty")
            << "/dev/tty" << int(OwnTerminal) << failed << Cause::OwnTerminal << 0;
        QTest::newRow("own terminal by its name") << "OWN" << int(OwnTerminal) << failed << Cause::OwnTerminal << 0;
        QTest::newRow("standard input as /proc/self/fd/0")
            << "/proc/self/fd/0" << int(Streams) << failed << Cause::OwnTerminal << 0;
        QTest::newRow("standard output by its name") << "STREAM" << int(Streams) << failed << Cause::OwnTerminal << 0;
        QTest::newRow("another terminal beside one's own")
            << "FREE" << int(OwnTerminal | Streams) << 0 << Cause::None << 0;
    }
    void whyAPortDidNotOpen()
    {
        QFETCH(QString, target);
        QFETCH(int, setup);
        QFETCH(int, result);
        QFETCH(Cause, cause);
        QFETCH(int, error);
        Rig r;
        const termios before = [&] {
            termios t {};
            tcgetattr(r.own.slaveFd(), &t);
            return t;
        }();
        const Outcome o = r.open(target, setup);
        QCOMPARE(o.result, std::int32_t(result));
        QCOMPARE(o.cause, cause);
        QCOMPARE(o.error, error);
        QVERIFY(QDir(r.locks.path()).isEmpty());
        // The terminal of the user is left as it was.
        termios after {};
        tcgetattr(r.own.slaveFd(), &after);
        QCOMPARE(after.c_lflag, before.c_lflag);
        QCOMPARE(cfgetospeed(&after), cfgetospeed(&before));
    }

    // Each cause reads as the words a user acts on; a busy port names the program's process.
    void causesInWords_data()
    {
        QTest::addColumn<Cause>("cause");
        QTest::addColumn<int>("error");
        QTest::addColumn<long>("holder");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing") << Cause::Missing << ENOENT << 0L << "missing (No such file or directory)";
        QTest::newRow("no permission") << Cause::NoPermission << EACCES << 0L << "no permission (Permission denied)";
        QTest::newRow("busy, holder known") << Cause::Busy << 0 << 4242L << "held by another program (process 4242)";
        QTest::newRow("busy") << Cause::Busy << EBUSY << 0L << "held by another program";
        QTest::newRow("not serial") << Cause::NotSerial << ENOTTY << 0L << "not a serial line";
        QTest::newRow("own terminal") << Cause::OwnTerminal << 0 << 0L
                                      << "this program's own terminal or one of its standard streams";
    }
    void causesInWords()
    {
        QFETCH(Cause, cause);
        QFETCH(int, error);
        QFETCH(long, holder);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(TermiosSerial::describe({ cause, error, holder })), text);
    }
};

QTEST_APPLESS_MAIN(TstOpenFailures)
#include "tst_open_failures.moc"
