// The port's lock file on a real pseudo-terminal and a private lock folder: it is never
// written through a link, it is whole when it exists, it is taken over only from a process
// that is gone or does not have the device open, the holder's own files and flags are given
// back, and doctor's look at the holders judges every lock as the open does.

#include "PtyRig.h"
#include "comm/TermiosSerial.h"
#include "diag/PortHolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

using namespace vt58;
using comm::PortMap;
using comm::TermiosSerial;

namespace {

// The settings folder is private too, in place before any port is opened.
struct Rig : test::PtyRig {
    Rig() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path())); }
    QTemporaryDir config;
};

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray pidText(pid_t pid)
{
    return QString("%1\n").arg(pid, 10).toLatin1();
}

// A process id that no process has now.
pid_t deadPid()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

void age(const QString& path, int seconds)
{
    struct stat st { };
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    const utimbuf times { st.st_atime - seconds, st.st_mtime - seconds };
    QVERIFY(::utime(QFile::encodeName(path).constData(), &times) == 0);
}

// Another copy of the tool: a child that opens COM1 through the serial layer and holds it
// until it is killed; or, given a device, another program that opens it plainly, without
// lock or flag.
class ToolProcess {
public:
    explicit ToolProcess(const std::string& lockDir, const std::string& device = {})
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            TermiosSerial sio(PortMap::fromEnvironment(), lockDir);
            const bool opened
                = device.empty() ? sio.sio_open(1) == 0 : ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) >= 0;
            const char ok = opened ? 1 : 0;
            (void)!::write(ready[1], &ok, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char ok = 0;
        m_holding = ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~ToolProcess() { kill(); }
    bool holding() const { return m_holding; }
    pid_t pid() const { return m_pid; }
    // Gone without a chance to clean up, as after a crash or a power cut of the PC.
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    bool m_holding = false;
};

} // namespace

class TstLockFile : public QObject {
    Q_OBJECT
private slots:
    void createdWholeAndPrivate()
    {
        Rig r;
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.sio_open(1), 0);
        const QFileInfo info(r.lockPath());
        QVERIFY(info.isFile() && !info.isSymLink());
        QCOMPARE(contents(r.lockPath()), pidText(::getpid()));
        struct stat st { };
        QVERIFY(::lstat(QFile::encodeName(r.lockPath()).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0644));
        QCOMPARE(st.st_nlink, nlink_t(1));
        QCOMPARE(sio.sio_close(1), 0);
        QVERIFY(!QFile::exists(r.lockPath()));
    }

    // Someone able to write the lock folder plants a link, a FIFO or a folder where the lock file
    // goes: it is no program's lock. The file a link leads to is neither created, written nor
    // removed; the port opens, with a lock file of its own where the thing could be removed;
    // and doctor's look at the holders says the same.
    void somethingElseInPlaceOfTheLockFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("targetText");
        QTest::newRow("link to a file of the user") << "link" << QByteArray("precious\n");
        QTest::newRow("link to a file naming a dead process") << "link" << QByteArray("DEAD");
        QTest::newRow("dangling link, to a file it would create") << "link" << QByteArray();
        QTest::newRow("FIFO") << "fifo" << QByteArray();
        QTest::newRow("folder") << "folder" << QByteArray();
    }
    void somethingElseInPlaceOfTheLockFile()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, targetText);
        Rig r;
        QTemporaryDir elsewhere;
        const QString target = elsewhere.path() + "/target";
        const QByteArray text = targetText == "DEAD" ? pidText(deadPid()) : targetText;
        if (!text.isEmpty())
            writeFile(target, text);
        const QByteArray lock = QFile::encodeName(r.lockPath());
        if (kind == "link")
            QVERIFY(QFile::link(target, r.lockPath()));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(lock.constData(), 0600), 0);
        else
            QVERIFY(QDir().mkpath(r.lockPath() + "/inside"));

        std::vector<std::string> notes;
        const auto holders = diag::portHolders({ "/dev", "/proc", r.lockDir() }, r.pty.slavePath(), &notes);
        QVERIFY(holders.empty());
        QCOMPARE(notes.size(), std::size_t(1));
        QVERIFY2(QString::fromStdString(notes[0]).contains("not a lock file of any program"), notes[0].c_str());

        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.sio_open(1), 0);
        QCOMPARE(QFileInfo::exists(target), !text.isEmpty());
        if (!text.isEmpty())
            QCOMPARE(contents(target), text);
        if (kind == "folder") {
            QVERIFY(QFileInfo(r.lockPath()).isDir());
            QVERIFY(!sio.lockFile(1));
        } else {
            QVERIFY(!QFileInfo(r.lockPath()).isSymLink());
            QCOMPARE(contents(r.lockPath()), pidText(::getpid()));
        }
        QVERIFY(r.exclusiveFlag());
        QCOMPARE(sio.sio_close(1), 0);
        QCOMPARE(QFileInfo::exists(r.lockPath()), kind == "folder");
    }

    // The other copy of the tool was killed: its lock file names a process that is gone and
    // the kernel has dropped its hold, so the port opens again without anyone clearing up.
    void aKilledHolderIsTakenOver()
    {
        Rig r;
        ToolProcess other(r.lockDir());
        QVERIFY(other.holding());
        const pid_t otherPid = other.pid();
        QCOMPARE(contents(r.lockPath()), pidText(otherPid));
        {
            TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
            QCOMPARE(sio.sio_open(1), std::int32_t(TermiosSerial::ErrBusy));
            QCOMPARE(contents(r.lockPath()), pidText(otherPid));
        }
        other.kill();
        QCOMPARE(contents(r.lockPath()), pidText(otherPid));
        // The last close of a serial device clears its exclusive flag; a pseudo-terminal
        // keeps it while its master side is open, so the test clears it as the device would.
        QVERIFY(r.exclusiveFlag());
        QVERIFY(::ioctl(r.pty.slaveFd(), TIOCNXCL) == 0);

        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.sio_open(1), 0);
        QCOMPARE(contents(r.lockPath()), pidText(::getpid()));
        QCOMPARE(sio.sio_close(1), 0);
        QVERIFY(!QFile::exists(r.lockPath()));
    }

    // What a lock file holds decides: a process that has the device open keeps the port, one
    // that has not (any user can write a lock file naming init) or is gone gives it up, unless
    // it wrote the lock just now and is about to open the device; a file without a process id
    // is taken over only once a writer cannot still be filling it.
    void whatTheLockFileHolds_data()
    {
        QTest::addColumn<QByteArray>("text"); // HOLDER: the process id of one that has the device open
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("takenOver");
        const pid_t parent = ::getppid();
        QTest::newRow("holder, text") << QByteArray("HOLDER") << 3600 << false;
        QTest::newRow("holder, text without padding") << QByteArray("HOLDER-BARE") << 3600 << false;
        QTest::newRow("holder, four binary bytes") << QByteArray("HOLDER-BINARY") << 3600 << false;
        QTest::newRow("live process without the device") << pidText(parent) << 3600 << true;
        QTest::newRow("live process without the device, lock just written") << pidText(parent) << 0 << false;
        // A time ahead counts as old: else the lock would stay young for as long as its writer wished.
        QTest::newRow("live process without the device, time a year ahead") << pidText(parent) << -365 * 86400 << true;
        QTest::newRow("init, which has no serial device open")
            << pidText(1) << 3600 << (::access("/proc/1/fd", R_OK) == 0);
        QTest::newRow("dead process") << pidText(deadPid()) << 0 << true;
        QTest::newRow("empty, being written") << QByteArray() << 0 << false;
        QTest::newRow("empty, left an hour ago") << QByteArray() << 3600 << true;
        QTest::newRow("empty, time a year ahead") << QByteArray() << -365 * 86400 << true;
    }
    void whatTheLockFileHolds()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, ageSeconds);
        QFETCH(bool, takenOver);
        Rig r;
        ToolProcess holder(r.lockDir(), r.pty.slavePath());
        QVERIFY(holder.holding());
        const pid_t h = holder.pid();
        if (text == "HOLDER")
            text = pidText(h);
        else if (text == "HOLDER-BARE")
            text = QByteArray::number(h).append('\n');
        else if (text == "HOLDER-BINARY")
            text = QByteArray(reinterpret_cast<const char*>(&h), 4);
        writeFile(r.lockPath(), text);
        if (ageSeconds)
            age(r.lockPath(), ageSeconds);
        // Doctor's verdict, from the same judgement: the lock names a holder exactly when the
        // open keeps off.
        bool lockHolds = false;
        for (const auto& h : diag::portHolders({ "/dev", "/proc", r.lockDir() }, r.pty.slavePath()))
            lockHolds = lockHolds || h.how.rfind("lock file", 0) == 0;
        QCOMPARE(lockHolds, !takenOver);
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        const std::int32_t result = sio.sio_open(1);
        if (takenOver) {
            QCOMPARE(result, 0);
            QCOMPARE(contents(r.lockPath()), pidText(::getpid()));
        } else {
            QCOMPARE(result, std::int32_t(TermiosSerial::ErrBusy));
            QCOMPARE(contents(r.lockPath()), text);
            QVERIFY(!r.exclusiveFlag());
        }
    }

    // A lock file that another process put in place of ours while we held the port is
    // not ours to remove at close.
    void closeRemovesOnlyItsOwnLockFile()
    {
        Rig r;
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.sio_open(1), 0);
        QVERIFY(QFile::remove(r.lockPath()));
        writeFile(r.lockPath(), pidText(::getppid()));
        QCOMPARE(sio.sio_close(1), 0);
        QCOMPARE(contents(r.lockPath()), pidText(::getppid()));
        QVERIFY(!r.exclusiveFlag());
    }
};

QTEST_APPLESS_MAIN(TstLockFile)
#include "tst_lockfile.moc"
