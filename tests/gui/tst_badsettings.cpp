// The saved port and PC baud rate in a real settings file that is garbage, unreadable, or
// in a place that cannot be written: the main window loads with sane selections, the port
// still opens, and the file is written whole or not at all.

#include "FakeHost.h"
#include "Pty.h"
#include "Watchdog.h"
#include "comm/TermiosSerial.h"
#include "host/qt/QtHost.h"
#include "ui/frmMain.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

using namespace vt58;
using window::Control;

namespace {

// Runs as the user would: without the file-permission overrides that root has, so that
// modes are obeyed. Capabilities are per thread; the settings are read and written on this one.
class WithoutFileOverrides {
public:
    WithoutFileOverrides()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = { m_saved[0], m_saved[1] };
        reduced[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH) | (1U << CAP_FOWNER));
        m_ok = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutFileOverrides()
    {
        if (m_ok)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    bool ok() const { return m_ok; }

private:
    __user_cap_header_struct m_header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct m_saved[2] {};
    bool m_ok = false;
};

struct Rig {
    Rig()
    {
        QVERIFY(config.isValid() && locks.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        QVERIFY(com1.ok() && com3.ok());
        QVERIFY(ports.link(1, com1.slavePath()));
        QVERIFY(ports.link(3, com3.slavePath()));
    }
    ~Rig() { qunsetenv("XDG_CONFIG_HOME"); }
    QString file() const { return host::qt::QtSettings::filePath(host.applicationName()); }
    QString folder() const { return QFileInfo(file()).path(); }
    void store(const QByteArray& bytes)
    {
        QVERIFY(QDir().mkpath(folder()));
        QFile f(file());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    QByteArray stored() const
    {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A fresh window on the same file, as at the next start of the program.
    std::unique_ptr<ui::frmMain> window()
    {
        auto w = std::make_unique<ui::frmMain>(services, sio);
        w->showWindow();
        return w;
    }

    QTemporaryDir config;
    QTemporaryDir locks;
    test::Pty com1;
    test::Pty com3;
    test::PrivatePortMap ports;
    host::qt::QtHost host;
    test::FakeDialogs dialogs;
    host::Services services { host.clock, host.pump, host.timers, dialogs, host.settings, host.shell,
        host.applicationName() };
    comm::TermiosSerial sio { comm::PortMap::fromEnvironment(), locks.path().toStdString() };
};

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Opens the second port at 9600 through the buttons, which stores both positions.
void openCom3At9600(ui::frmMain& w)
{
    QVERIFY(w.setSelected(Control::ComboPort, 1));
    QVERIFY(w.setSelected(Control::Combt, 5));
    qobject_cast<QAbstractButton*>(w.control(Control::cmdOpenPort))->click();
    QVERIFY(w.logic().oComm()->PortOpen());
}

} // namespace

class TstBadSettings : public QObject {
    Q_OBJECT
private slots:
    // Whatever the file holds, the selections are positions of the lists (or none), and
    // the next open writes a file that reads back as what was chosen.
    void garbageInTheFile_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("baud");
        QByteArray binary;
        for (int i = 0; i < 4096; ++i)
            binary.append(char((i * 7919) & 0xFF));
        const int any = -2;
        QTest::newRow("a good file, for contrast") << QByteArray("[Config]\nComPort=1\nBaudrate=5\n") << 1 << 5;
        QTest::newRow("binary bytes") << binary << 0 << 0;
        QTest::newRow("empty") << QByteArray() << 0 << 0;
        QTest::newRow("section header never closed") << QByteArray("[Config\nComPort=1\nBaudrate=5\n") << any << any;
        QTest::newRow("keys without values") << QByteArray("[Config]\nComPort\nBaudrate=\n") << 0 << 0;
        QTest::newRow("numbers beyond 64 bits")
            << QByteArray("[Config]\nComPort=999999999999999999999999\nBaudrate=-99999999999999999999\n") << 0 << 0;
        QTest::newRow("positions beyond the lists") << QByteArray("[Config]\nComPort=7\nBaudrate=12\n") << -1 << 0;
        QTest::newRow("negative positions") << QByteArray("[Config]\nComPort=-5\nBaudrate=-1\n") << -1 << -1;
        QTest::newRow("a list of values") << QByteArray("[Config]\nComPort=1,2\nBaudrate=5,6\n") << 0 << 0;
        QTest::newRow("a Qt variant") << QByteArray("[Config]\nComPort=@Variant(\\0\\0\\0\\x7f)\nBaudrate=@Invalid()\n")
                                      << 0 << 0;
        QTest::newRow("unterminated quote") << QByteArray("[Config]\nComPort=\"1\nBaudrate=\"5\n") << any << any;
        QTest::newRow("UTF-16 with its mark") << QByteArray("\xFF\xFE[\0C\0o\0n\0f\0i\0g\0]\0", 18) << 0 << 0;
        QTest::newRow("a megabyte on one line")
            << QByteArray("[Config]\nComPort=") + QByteArray(1 << 20, '1') << 0 << 0;
    }
    void garbageInTheFile()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, port);
        QFETCH(int, baud);
        Rig r;
        r.store(contents);
        {
            auto w = r.window();
            QVERIFY(w->logic().loaded());
            const int p = w->selected(Control::ComboPort), b = w->selected(Control::Combt);
            if (port != -2)
                QCOMPARE(p, port);
            if (baud != -2)
                QCOMPARE(b, baud);
            QVERIFY(p >= -1 && p < w->count(Control::ComboPort));
            QVERIFY(b >= -1 && b < w->count(Control::Combt));
            openCom3At9600(*w);
        }
        QVERIFY(r.host.settings.flush(std::chrono::seconds(5)));
        QSettings back(r.file(), QSettings::IniFormat);
        QCOMPARE(back.status(), QSettings::NoError);
        QCOMPARE(back.value("Config/ComPort").toString(), QString("1"));
        QCOMPARE(back.value("Config/Baudrate").toString(), QString("5"));
        auto again = r.window();
        QCOMPARE(again->selected(Control::ComboPort), 1);
        QCOMPARE(again->selected(Control::Combt), 5);
    }

    // Where the file cannot be read or written, the window loads with the defaults, the
    // port opens all the same, and what is on disk stays exactly as it was.
    void aFileThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<bool>("asUser");
        QTest::newRow("file unreadable and unwritable") << "file 000" << true;
        QTest::newRow("file read-only") << "file 444" << true;
        QTest::newRow("file read-only, and the program may override modes") << "file 444" << false;
        QTest::newRow("folder read-only") << "folder 555" << true;
        QTest::newRow("the file's name is a folder") << "file is a folder" << true;
        QTest::newRow("the folder's name is a file") << "folder is a file" << true;
    }
    void aFileThatCannotBeWritten()
    {
        QFETCH(QString, place);
        QFETCH(bool, asUser);
        Rig r;
        const QByteArray old = "[Config]\nComPort=0\nBaudrate=3\n[Other]\nkeep=me\n";
        if (place == "file is a folder") {
            QVERIFY(QDir().mkpath(r.file()));
        } else if (place == "folder is a file") {
            QFile f(r.folder());
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else {
            r.store(old);
        }
        const QString target = place.startsWith("folder 555") ? r.folder() : r.file();
        const int mode = place.endsWith("000") ? 0 : place.endsWith("444") ? 0444 : 0555;
        if (place.startsWith("file 0") || place.startsWith("file 4") || place.startsWith("folder 5"))
            QVERIFY(::chmod(QFile::encodeName(target).constData(), mode_t(mode)) == 0);
        const QStringList before = QDir(r.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);

        std::optional<WithoutFileOverrides> user;
        if (asUser) {
            user.emplace();
            if (::geteuid() == 0 && !user->ok())
                QSKIP("root cannot give up its file-permission overrides here");
        }
        {
            auto w = r.window();
            QVERIFY(w->logic().loaded());
            const bool readable = place == "file 444" || place == "folder 555" || (place == "file 000" && !asUser);
            QCOMPARE(w->selected(Control::ComboPort), 0);
            QCOMPARE(w->selected(Control::Combt), readable ? 3 : 0);
            openCom3At9600(*w);
            QVERIFY(r.dialogs.shown.empty());
            QVERIFY(r.host.settings.flush(std::chrono::seconds(5)));
            // Not saved, but kept for the rest of the run.
            QCOMPARE(r.host.settings.read(r.host.applicationName(), "Config", "Baudrate", ""), std::string("5"));
        }
        QCOMPARE(QDir(r.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
        if (place.startsWith("file 0") || place.startsWith("file 4") || place.startsWith("folder 5")) {
            ::chmod(QFile::encodeName(target).constData(), place.startsWith("folder") ? 0755 : 0644);
            QCOMPARE(r.stored(), old);
        }
    }

    // A settings path that leads to anything but a regular file is neither read nor written:
    // the window starts from the defaults, says why on stderr, and the node stays as it was.
    void aPathThatIsNoRegularFile_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("a device node") << "node";
        QTest::newRow("a link to a device node") << "link to node";
        QTest::newRow("a link to a folder") << "link to folder";
        QTest::newRow("a link that leads nowhere") << "dangling link";
    }
    void aPathThatIsNoRegularFile()
    {
        QFETCH(QString, what);
        Rig r;
        QVERIFY(QDir().mkpath(r.folder()));
        const QString node = r.config.path() + "/null";
        const QByteArray file = QFile::encodeName(r.file());
        if (what.contains("node") && ::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("no device nodes can be made here");
        if (what == "node")
            QVERIFY(::mknod(file.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0);
        else if (what == "link to node")
            QVERIFY(QFile::link(node, r.file()));
        else if (what == "link to folder")
            QVERIFY(QFile::link(r.config.path(), r.file()));
        else
            QVERIFY(QFile::link(r.config.path() + "/nothing/here.ini", r.file()));
        const QStringList before = entriesOf(r.folder());
        {
            auto w = r.window();
            QVERIFY(w->logic().loaded());
            QCOMPARE(w->selected(Control::ComboPort), 0);
            QCOMPARE(w->selected(Control::Combt), 0);
            openCom3At9600(*w);
            QVERIFY(r.host.settings.flush(std::chrono::seconds(5)));
        }
        QCOMPARE(entriesOf(r.folder()), before);
        struct stat st { };
        QVERIFY(::lstat(file.constData(), &st) == 0);
        QCOMPARE(S_ISCHR(st.st_mode), what == "node");
        QCOMPARE(S_ISLNK(st.st_mode), what != "node");
        if (what.contains("node")) {
            QVERIFY(::stat(QFile::encodeName(node).constData(), &st) == 0);
            QVERIFY(S_ISCHR(st.st_mode));
        }
        QVERIFY(!QFile::exists(r.config.path() + "/nothing"));
    }

    // A link to a regular file is the user's choice (a folder of dotfiles): written through,
    // the link stays.
    void aLinkToARegularFileIsWrittenThrough()
    {
        Rig r;
        QVERIFY(QDir().mkpath(r.folder()));
        const QString real = r.config.path() + "/dotfiles/vt58-tool.ini";
        QVERIFY(QDir().mkpath(QFileInfo(real).path()));
        QFile f(real);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Config]\nComPort=0\nBaudrate=2\n");
        f.close();
        QVERIFY(::chmod(QFile::encodeName(real).constData(), 0640) == 0);
        QVERIFY(QFile::link(real, r.file()));
        {
            auto w = r.window();
            QCOMPARE(w->selected(Control::Combt), 2);
            openCom3At9600(*w);
        }
        QVERIFY(r.host.settings.flush(std::chrono::seconds(5)));
        QCOMPARE(QFileInfo(r.file()).symLinkTarget(), real);
        QCOMPARE(r.stored(), QByteArray("[Config]\nBaudrate=5\nComPort=1\n"));
        struct stat st { };
        QVERIFY(::stat(QFile::encodeName(real).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0640));
        QCOMPARE(entriesOf(QFileInfo(real).path()), QStringList { "vt58-tool.ini" });
    }

    // "打开" while the disk takes 2 s for an fsync: the window's event loop is never held past
    // the fault tests' limit, two more "打开" during that save end in one more save, and once
    // the program's services are gone the file holds the last values.
    void aSlowDiskNeverHoldsTheWindow()
    {
        QTemporaryDir config;
        QTemporaryDir locks;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        test::Pty com1, com3;
        test::PrivatePortMap ports;
        QVERIFY(ports.link(1, com1.slavePath()) && ports.link(3, com3.slavePath()));
        std::atomic<int> syncs { 0 };
        QString file;
        {
            host::qt::QtHost host;
            host.settings.setFileSync([&](int fd) {
                std::this_thread::sleep_for(std::chrono::milliseconds(++syncs == 1 ? 2000 : 500));
                return ::fsync(fd);
            });
            test::FakeDialogs dialogs;
            host::Services services { host.clock, host.pump, host.timers, dialogs, host.settings, host.shell,
                host.applicationName() };
            comm::TermiosSerial sio { comm::PortMap::fromEnvironment(), locks.path().toStdString() };
            file = host::qt::QtSettings::filePath(host.applicationName());
            ui::frmMain w(services, sio);
            w.showWindow();
            test::Watchdog watchdog;
            watchdog.start();
            openCom3At9600(w);
            QTRY_COMPARE(syncs.load(), 1);
            auto* close = qobject_cast<QAbstractButton*>(w.control(Control::cmdClosePort));
            auto* open = qobject_cast<QAbstractButton*>(w.control(Control::cmdOpenPort));
            for (int baud : { 6, 7 }) {
                close->click();
                QVERIFY(w.setSelected(Control::Combt, baud));
                open->click();
                QVERIFY(w.logic().oComm()->PortOpen());
            }
            QTRY_COMPARE_WITH_TIMEOUT(syncs.load(), 2, 5000);
            const qint64 worst = watchdog.worstBlockMs();
            qInfo("event loop held at most %lld ms while saves took 2 s and 0.5 s", static_cast<long long>(worst));
            QVERIFY2(worst < test::MaxBlockMs, qPrintable(QString("held %1 ms").arg(worst)));
        }
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(syncs.load(), 2);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("[Config]\nBaudrate=7\nComPort=1\n"));
    }

    // A FIFO at the settings file's name: the real program still starts (it would wait for a
    // writer for ever if it opened it), and SIGTERM ends it.
    void aFifoNeitherHoldsTheStartNorTheEnd()
    {
        const QString tool = qEnvironmentVariable("VT58_TOOL");
        if (tool.isEmpty())
            QSKIP("VT58_TOOL does not name the program");
        QTemporaryDir config;
        test::Pty com1;
        test::PrivatePortMap portMap;
        QVERIFY(portMap.link(1, com1.slavePath()));
        const QString fifo = config.path() + "/vt58-tool/vt58-tool.ini";
        QVERIFY(QDir().mkpath(QFileInfo(fifo).path()));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config.path());
        env.insert("VT58_PORT_MAP", QString::fromStdString(portMap.path()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.start(tool, {});
        QVERIFY(program.waitForStarted());
        // The main window loads 1.5 s after the start and reads its settings then.
        QByteArray said;
        QVERIFY(QTest::qWaitFor(
            [&] {
                said += program.readAllStandardError();
                return said.contains("not a regular file");
            },
            10000));
        QVERIFY2(said.contains(QFile::encodeName(fifo)), said.constData());
        program.terminate();
        const bool ended = program.waitForFinished(5000);
        if (!ended)
            program.kill();
        QVERIFY2(ended, "SIGTERM did not end the program");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        struct stat st { };
        QVERIFY(::lstat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    }

    // A write goes to a new file that replaces the old one in one step: another reader sees
    // the old file or the new, never a part, and nothing is left beside it.
    void theFileIsReplacedWhole()
    {
        Rig r;
        const QByteArray old = "[Config]\nComPort=0\nBaudrate=3\n[Other]\nkeep=me\n";
        r.store(old);
        // A reader that has the old file open keeps it, untouched, while the name moves on.
        QFile reader(r.file());
        QVERIFY(reader.open(QIODevice::ReadOnly));
        {
            auto w = r.window();
            openCom3At9600(*w);
        }
        QVERIFY(r.host.settings.flush(std::chrono::seconds(5)));
        struct stat held {
        }, now {};
        QVERIFY(::fstat(reader.handle(), &held) == 0);
        QVERIFY(::stat(QFile::encodeName(r.file()).constData(), &now) == 0);
        QVERIFY(held.st_ino != now.st_ino);
        QCOMPARE(reader.readAll(), old);
        QCOMPARE(QDir(r.folder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList { QFileInfo(r.file()).fileName() });
        QSettings back(r.file(), QSettings::IniFormat);
        QCOMPARE(back.value("Config/ComPort").toString(), QString("1"));
        QCOMPARE(back.value("Config/Baudrate").toString(), QString("5"));
        QCOMPARE(back.value("Other/keep").toString(), QString("me"));
    }
};

QTEST_MAIN(TstBadSettings)
#include "tst_badsettings.moc"
