// The COM port map: where each number leads, in which order the sources count, and the
// console that is never opened.

#include "Pty.h"
#include "comm/PortMap.h"
#include "comm/TermiosSerial.h"
#include "host/SmallFile.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vt58;
using comm::PortMap;
using comm::TermiosSerial;
using test::PrivatePortMap;
using test::Pty;

namespace {
// Sets or clears an environment variable for the life of a test.
struct EnvVar {
    // The variable's state is read before it is changed, so the destructor can put it back. A null
    // value removes the variable, while a pointer to an empty array sets it to nothing, and the
    // port map treats those two cases differently. Only the name pointer is kept, so the name must
    // outlive the object; the tests pass string literals.
    EnvVar(const char* name, const QByteArray* value)
        : name(name)
        , had(qEnvironmentVariableIsSet(name))
        , old(qgetenv(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // qgetenv() gives an empty array both for an unset variable and for an empty one, so the saved
    // flag decides between restoring and removing. Several of these in one scope are undone in
    // reverse order.
    ~EnvVar()
    {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }
    const char* name;
    bool had;
    QByteArray old;
};

// Builds an expected value in the optional type that devicePath() is compared as; a null pointer
// becomes "no path".
std::optional<std::string> str(const char* s)
{
    return s ? std::optional<std::string>(s) : std::nullopt;
}

// Makes the folder first, since symlink() does not create parents. The target need not exist. A
// failed QVERIFY here marks the test as failed but returns only from this helper, so the caller
// runs on.
void symlinkTo(const QString& dir, int n, const char* target)
{
    QDir().mkpath(dir);
    QVERIFY(::symlink(target, (dir + "/COM" + QString::number(n)).toLocal8Bit().constData()) == 0);
}
} // namespace

// Each test builds a PortMap from one mix of sources and asks it for paths. A path set by hand
// beats a link. With VT58_PORT_MAP set, its folder is the only source of links and the built-in
// names are off; without it, links in the user's folder come first and the built-in names fill the
// gaps. The environment has to be arranged before fromEnvironment() is called. The last tests
// cover the console list, the bounded file reader beneath it and the refusal in sio_open().
class TstPortMap : public QObject {
    Q_OBJECT
private slots:
    // The rows sit on both edges of each default range: 1 to 4, 5 to 12 and 13 to 16. Device
    // numbers restart at 0 in each, so COM12 is 12 - 5 = 7, /dev/ttyUSB7. Port 100 is a valid
    // number without a default and 101 is outside the range, yet both give no path.
    void builtInDefaults_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("path");
        QTest::newRow("COM1 is the first UART") << 1 << "/dev/ttyS0";
        QTest::newRow("COM4 is the last UART") << 4 << "/dev/ttyS3";
        QTest::newRow("COM5 is the first USB adapter") << 5 << "/dev/ttyUSB0";
        QTest::newRow("COM12 is the last USB adapter") << 12 << "/dev/ttyUSB7";
        QTest::newRow("COM13 is the first ACM device") << 13 << "/dev/ttyACM0";
        QTest::newRow("COM16 is the last ACM device") << 16 << "/dev/ttyACM3";
        QTest::newRow("COM17 is unmapped") << 17 << "";
        QTest::newRow("COM100 is unmapped") << 100 << "";
        QTest::newRow("0 is no port") << 0 << "";
        QTest::newRow("101 is no port") << 101 << "";
        QTest::newRow("negative is no port") << -1 << "";
    }
    void builtInDefaults()
    {
        QFETCH(int, port);
        QFETCH(QString, path);
        const auto got = PortMap::withDefaults("").devicePath(port);
        QCOMPARE(QString::fromStdString(got.value_or("")), path);
        // The comparison above turns "no path" into empty text. This one makes sure an unmapped
        // port is really nullopt and not an optional that holds an empty string.
        QCOMPARE(got.has_value(), !path.isEmpty());
    }

    void userLinksComeBeforeTheDefaults()
    {
        QTemporaryDir dir;
        // COM5 has a built-in name, so this link must displace it. COM40 has none, so there the
        // link is the only source.
        symlinkTo(dir.path(), 5, "/dev/serial/by-id/usb-adapter-if00-port0");
        symlinkTo(dir.path(), 40, "/dev/ttyUSB9");
        const PortMap map = PortMap::withDefaults(dir.path().toStdString());
        const std::string d = dir.path().toStdString();
        // The link counts even though its target is missing: an unplugged adapter is not
        // replaced by whatever now holds the default name.
        QCOMPARE(map.devicePath(5), str((d + "/COM5").c_str()));
        QCOMPARE(map.devicePath(40), str((d + "/COM40").c_str()));
        // The fallback works port by port: a folder with links for other ports still leaves COM6
        // its default, 6 - 5 = 1.
        QCOMPARE(map.devicePath(6), str("/dev/ttyUSB1"));
        QCOMPARE(map.devicePath(41), std::nullopt);
    }

    // The map is built while the folder is still empty, then a link is added and removed. It must
    // follow both changes, so it may not keep a list of links from when it was made. COM3 would be
    // /dev/ttyS2 by default; getting nothing shows that the defaults are off here.
    void linksAreLookedUpWhenAsked()
    {
        PrivatePortMap ports;
        const PortMap map = PortMap::fromEnvironment();
        QCOMPARE(map.devicePath(3), std::nullopt);
        QVERIFY(ports.link(3, "/dev/null"));
        QCOMPARE(map.devicePath(3), str((ports.path() + "/COM3").c_str()));
        ports.unlink(3);
        QCOMPARE(map.devicePath(3), std::nullopt);
    }

    void environmentMapReplacesEverything()
    {
        QTemporaryDir config;
        const QByteArray configPath = config.path().toLocal8Bit();
        EnvVar xdg("XDG_CONFIG_HOME", &configPath);
        // A decoy: COM2 would lead here if the user's folder were still consulted beside the
        // environment map.
        symlinkTo(config.path() + "/vt58-tool/ports", 2, "/dev/ttyUSB3");
        PrivatePortMap ports;
        QVERIFY(ports.link(7, "/dev/null"));

        const PortMap map = PortMap::fromEnvironment();
        // The whole range is walked so that neither the decoy on COM2 nor any default from COM1 to
        // COM16 can slip through; only the linked COM7 may have a path.
        for (int n = PortMap::FirstPort; n <= PortMap::LastPort; ++n)
            QCOMPARE(map.devicePath(n).has_value(), n == 7);
    }

    void withoutTheEnvironmentMapTheUserFolderCounts()
    {
        QTemporaryDir config;
        const QByteArray configPath = config.path().toLocal8Bit();
        EnvVar xdg("XDG_CONFIG_HOME", &configPath);
        // Removed on purpose, because a value inherited from the shell that runs the tests would
        // hide the user's folder.
        EnvVar map("VT58_PORT_MAP", nullptr);
        const QString dir = config.path() + "/vt58-tool/ports";
        symlinkTo(dir, 2, "/dev/ttyUSB3");
        QCOMPARE(QString::fromStdString(PortMap::userPortsDir()), dir);
        const PortMap m = PortMap::fromEnvironment();
        QCOMPARE(m.devicePath(2), str((dir + "/COM2").toStdString().c_str()));
        QCOMPARE(m.devicePath(3), str("/dev/ttyS2"));
    }

    void anEmptyEnvironmentMapLeavesNoPort()
    {
        const QByteArray empty;
        // Set but empty is not the same as unset: the variable still replaces the other sources,
        // and with no folder named, even COM1 has no path.
        EnvVar map("VT58_PORT_MAP", &empty);
        const PortMap m = PortMap::fromEnvironment();
        for (int n = PortMap::FirstPort; n <= PortMap::LastPort; ++n)
            QVERIFY(!m.devicePath(n));
    }

    void userFolderFollowsTheConfigHome_data()
    {
        QTest::addColumn<QByteArray>("xdg");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absolute XDG_CONFIG_HOME") << QByteArray("/srv/cfg") << "/srv/cfg/vt58-tool/ports";
        // A relative value would depend on the current directory, so the folder falls back to
        // .config under HOME, just as when the variable is unset.
        QTest::newRow("relative XDG_CONFIG_HOME is ignored")
            << QByteArray("rel/cfg") << "/home/op/.config/vt58-tool/ports";
        QTest::newRow("unset") << QByteArray() << "/home/op/.config/vt58-tool/ports";
    }
    void userFolderFollowsTheConfigHome()
    {
        QFETCH(QByteArray, xdg);
        QFETCH(QString, expected);
        const QByteArray home("/home/op");
        EnvVar h("HOME", &home);
        // An empty array in the table stands for "unset", so it is turned into a null pointer,
        // which makes EnvVar remove the variable.
        EnvVar x("XDG_CONFIG_HOME", xdg.isEmpty() ? nullptr : &xdg);
        QCOMPARE(QString::fromStdString(PortMap::userPortsDir()), expected);
    }

    void anExplicitPathWinsOverTheMap()
    {
        PrivatePortMap ports;
        QVERIFY(ports.link(1, "/dev/null"));
        PortMap map = PortMap::fromEnvironment();
        // COM1 already has a link, so this shows the override; COM60 has neither link nor default,
        // so the next line shows that a path can also be added.
        map.setPath(1, "/dev/ttyUSB4");
        map.setPath(60, "/dev/ttyACM9");
        QCOMPARE(map.devicePath(1), str("/dev/ttyUSB4"));
        QCOMPARE(map.devicePath(60), str("/dev/ttyACM9"));
    }

    void portNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("port");
        QTest::newRow("COM1") << "COM1" << 1;
        QTest::newRow("lower case") << "com16" << 16;
        QTest::newRow("COM100") << "COM100" << 100;
        QTest::newRow("COM0") << "COM0" << 0;
        QTest::newRow("COM101") << "COM101" << 0;
        QTest::newRow("leading zero") << "COM01" << 0;
        QTest::newRow("no number") << "COM" << 0;
        QTest::newRow("letters") << "COMx" << 0;
        QTest::newRow("trailing space") << "COM1 " << 0;
        QTest::newRow("a path") << "/dev/ttyUSB0" << 0;
        // This is 2^32 + 1, which would wrap to 1 in 32 bits and pass for COM1. The range must
        // hold for the number as written.
        QTest::newRow("huge number") << "COM4294967297" << 0;
    }
    void portNames()
    {
        QFETCH(QString, name);
        QFETCH(int, port);
        // Zero is not a port, so the table uses it for a refused name.
        QCOMPARE(PortMap::parsePortName(name.toStdString()).value_or(0), port);
    }

    void consoleListIsRead_data()
    {
        QTest::addColumn<QByteArray>("active");
        QTest::addColumn<QStringList>("devices");
        QTest::newRow("serial console") << QByteArray("ttyS0\n") << QStringList { "/dev/console", "/dev/ttyS0" };
        QTest::newRow("two consoles") << QByteArray("tty0 ttyS0\n")
                                      << QStringList { "/dev/console", "/dev/tty0", "/dev/ttyS0" };
        QTest::newRow("empty") << QByteArray() << QStringList { "/dev/console" };
        QTest::newRow("tabs and blank lines")
            << QByteArray("\ttty1\t\n\nttyS1") << QStringList { "/dev/console", "/dev/tty1", "/dev/ttyS1" };
        // A name that would climb out of /dev is dropped by itself; the names after it are still
        // read.
        QTest::newRow("no path escapes /dev")
            << QByteArray("../etc/x ttyUSB0") << QStringList { "/dev/console", "/dev/ttyUSB0" };
    }
    void consoleListIsRead()
    {
        QFETCH(QByteArray, active);
        QFETCH(QStringList, devices);
        QTemporaryDir dir;
        QFile f(dir.filePath("active"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(active);
        f.close();
        QStringList got;
        for (const auto& d : PortMap::readConsoleDevices(f.fileName().toStdString()))
            got << QString::fromStdString(d);
        QCOMPARE(got, devices);
        // A list that cannot be read gives the same answer as an empty one: /dev/console stays on
        // the list.
        QCOMPARE(PortMap::readConsoleDevices(dir.filePath("missing").toStdString()),
            std::vector<std::string> { "/dev/console" });
    }

    // The system files the port code reads (the console list, lock files, /proc) are read
    // bounded, and a FIFO or folder planted in their place neither blocks nor reads as text.
    void smallFilesAreReadBoundedAndOnlyWhenRegular()
    {
        QTemporaryDir dir;
        const std::string big = dir.filePath("big").toStdString();
        QFile f(QString::fromStdString(big));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(10000, 'x') + "\n");
        f.close();
        // The file holds 10001 bytes, the newline included. A limit below that cuts the text
        // rather than failing, and a larger one returns all of it.
        QCOMPARE(host::readSmallFile(big, 4096).value_or(std::string()).size(), std::size_t(4096));
        QCOMPARE(host::readSmallFile(big, 20000).value_or(std::string()).size(), std::size_t(10001));

        const std::string link = dir.filePath("link").toStdString();
        QCOMPARE(::symlink(big.c_str(), link.c_str()), 0);
        QVERIFY(host::readSmallFile(link, 10).has_value());
        // With false as the third argument a symbolic link is refused, though the same link is
        // followed by default.
        QVERIFY(!host::readSmallFile(link, 10, false).has_value());

        const std::string fifo = dir.filePath("fifo").toStdString();
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        // Opening a FIFO for reading normally waits until a writer appears, and none ever does
        // here. The timer covers both reads below.
        QElapsedTimer t;
        t.start();
        QVERIFY(!host::readSmallFile(fifo, 10).has_value());
        // errno tells the caller why there is no text: EINVAL for something that is not a regular
        // file, ENOENT further down for a missing one.
        QCOMPARE(errno, EINVAL);
        QCOMPARE(PortMap::readConsoleDevices(fifo), std::vector<std::string> { "/dev/console" });
        QVERIFY(t.elapsed() < 1000);

        QVERIFY(!host::readSmallFile(dir.path().toStdString(), 10).has_value());
        QVERIFY(!host::readSmallFile(dir.filePath("missing").toStdString(), 10).has_value());
        QCOMPARE(errno, ENOENT);
    }

    void theConsoleIsNeverOpened()
    {
        Pty console, other;
        QVERIFY(console.ok() && other.ok());
        PrivatePortMap ports;
        QVERIFY(ports.link(1, console.slavePath()));
        QVERIFY(ports.link(2, other.slavePath()));
        QTemporaryDir locks;
        PortMap map = PortMap::fromEnvironment();
        // The console is listed by its device path, while the map returns the link to it.
        // isConsole() therefore has to see through the link, or COM1 would be opened under its
        // other name.
        map.setConsoleDevices({ "/dev/console", console.slavePath() });
        QVERIFY(map.isConsole(*map.devicePath(1)));
        QVERIFY(map.isConsole(console.slavePath()));
        QVERIFY(!map.isConsole(*map.devicePath(2)));

        TermiosSerial sio(map, locks.path().toStdString());
        QCOMPARE(sio.sio_open(1), std::int32_t(TermiosSerial::ErrOpenFailed));
        QVERIFY(!sio.isOpen(1));
        // Nothing was taken: no lock file, no flock, no exclusive flag.
        QVERIFY(QDir(locks.path()).isEmpty());
        // flock() locks belong to the open file, so a lock taken through another open of this
        // device would make this call fail even within one process. LOCK_NB turns that into an
        // error instead of a hang.
        QCOMPARE(::flock(console.slaveFd(), LOCK_EX | LOCK_NB), 0);
        // Starts at -1 so that a call which stored nothing cannot pass for a cleared flag.
        int excl = -1;
        QCOMPARE(::ioctl(console.slaveFd(), TIOCGEXCL, &excl), 0);
        QCOMPARE(excl, 0);
        // The second terminal opens with the same map and lock folder, so the refusal above was
        // about the console and not about the setup.
        QCOMPARE(sio.sio_open(2), 0);
    }
};

QTEST_APPLESS_MAIN(TstPortMap)
#include "tst_portmap.moc"
