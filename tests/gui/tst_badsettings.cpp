// The saved port and PC baud rate in a real settings file that is garbage, unreadable, or
// in a place that cannot be written: the main window loads with sane selections, the port
// still opens, and the file is written whole or not at all.

#include "FakeHost.h"
#include "Pty.h"
#include "comm/TermiosSerial.h"
#include "host/qt/QtHost.h"
#include "ui/frmMain.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace vt58;
using host::Control;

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
        QTest::newRow("file unreadable and unwritable") << "file 000";
        QTest::newRow("file read-only") << "file 444";
        QTest::newRow("folder read-only") << "folder 555";
        QTest::newRow("the file's name is a folder") << "file is a folder";
        QTest::newRow("the folder's name is a file") << "folder is a file";
    }
    void aFileThatCannotBeWritten()
    {
        QFETCH(QString, place);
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

        WithoutFileOverrides asUser;
        if (::geteuid() == 0 && !asUser.ok())
            QSKIP("root cannot give up its file-permission overrides here");
        {
            auto w = r.window();
            QVERIFY(w->logic().loaded());
            const bool readable = place == "file 444" || place == "folder 555";
            QCOMPARE(w->selected(Control::ComboPort), 0);
            QCOMPARE(w->selected(Control::Combt), readable ? 3 : 0);
            openCom3At9600(*w);
            QVERIFY(r.dialogs.shown.empty());
        }
        QCOMPARE(QDir(r.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
        if (place.startsWith("file 0") || place.startsWith("file 4") || place.startsWith("folder 5")) {
            ::chmod(QFile::encodeName(target).constData(), place.startsWith("folder") ? 0755 : 0644);
            QCOMPARE(r.stored(), old);
        }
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
