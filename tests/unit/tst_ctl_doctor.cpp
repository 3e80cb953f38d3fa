// vt58ctl doctor on a system laid out in a temporary folder: devices, by-id names, the port
// map, holders from lock files and /proc, and brltty and ModemManager with their fixes.

#include "FakeClock.h"
#include "FakeSerial.h"
#include "Files.h"
#include "Pty.h"

#include "Commands.h"
#include "diag/Access.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vt58;

using vt58::test::writeFile;

namespace {

// The file's modification time, seconds ago (ahead, when negative).
void setAge(const QString& path, int seconds)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
}

bool symlink(const QString& target, const QString& link)
{
    QDir().mkpath(QFileInfo(link).path());
    return QFile::link(target, link);
}

// A system with one USB adapter (ttyUSB0), one on-board UART with hardware (ttyS0) and one
// without (ttyS1), in a temporary folder.
struct System {
    System()
    {
        const QString r = root.path();
        sys.devDir = (r + "/dev").toStdString();
        sys.byIdDir = (r + "/dev/serial/by-id").toStdString();
        sys.procDir = (r + "/proc").toStdString();
        sys.sysTtyDir = (r + "/sys/class/tty").toStdString();
        sys.lockDir = (r + "/run/lock").toStdString();
        sys.groupFile = (r + "/etc/group").toStdString();
        sys.udevRuleDirs = { (r + "/lib/udev/rules.d").toStdString() };
        sys.programDirs = { (r + "/usr/bin").toStdString() };
        for (const char* d : { "/dev", "/proc", "/run/lock", "/lib/udev/rules.d", "/usr/bin" })
            QDir().mkpath(r + d);
        for (const char* tty : { "ttyUSB0", "ttyS0", "ttyS1", "tty1" })
            writeFile(r + "/dev/" + tty, "");
        writeFile(r + "/sys/devices/usb1/1-2/idVendor", "1a86\n");
        writeFile(r + "/sys/devices/usb1/1-2/idProduct", "7523\n");
        QDir().mkpath(r + "/sys/devices/usb1/1-2/1-2:1.0/ttyUSB0");
        symlink(r + "/sys/devices/usb1/1-2/1-2:1.0", r + "/sys/class/tty/ttyUSB0/device");
        writeFile(r + "/sys/class/tty/ttyS0/type", "4\n");
        writeFile(r + "/sys/class/tty/ttyS1/type", "0\n");
        symlink("../../ttyUSB0", r + "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0");
        writeFile(r + "/dev/ttyXRUSB0", "");
        symlink("../../ttyXRUSB0", r + "/dev/serial/by-id/usb-Exar-if00");
        writeFile(r + "/etc/group", "dialout:x:20:\n");
    }
    QString path(const QString& p) const { return root.path() + p; }
    // A process of the fake /proc with the given command name, maybe holding a device.
    void process(int pid, const QByteArray& command, const QString& holds = {}) const
    {
        writeFile(path("/proc/%1/comm").arg(pid), command + "\n");
        if (!holds.isEmpty())
            symlink(holds, path("/proc/%1/fd/3").arg(pid));
    }

    int run(std::vector<std::string> args, comm::PortMap* map = nullptr)
    {
        ctl::Options o;
        if (ctl::parseOptions(args, o))
            return -1;
        ctl::Context c(sio, clock, out, err);
        c.system = sys;
        c.map = map;
        return ctl::run(o, c);
    }
    QString output() const { return QString::fromStdString(out.str()); }

    QTemporaryDir root;
    ctl::DoctorSystem sys;
    test::FakeSerial sio;
    test::FakeClock clock;
    std::ostringstream out;
    std::ostringstream err;
};

} // namespace

class TstCtlDoctor : public QObject {
    Q_OBJECT
private slots:
    void listsDevicesWithTheirNames()
    {
        System s;
        QTemporaryDir mapDir;
        QVERIFY(symlink(s.path("/dev/ttyUSB0"), mapDir.filePath("COM5")));
        auto map = comm::PortMap::fromDirectory(mapDir.path().toStdString());
        QCOMPARE(s.run({ "doctor" }, &map), 0);
        const QString out = s.output();
        QVERIFY2(out.contains(
                     s.path("/dev/ttyUSB0") + "  COM5  " + s.path("/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0")),
            qPrintable(out));
        QVERIFY(out.contains(s.path("/dev/ttyS0") + "\n"));
        // A ttyS without a UART behind it, and terminals that are no serial lines, are left out.
        QVERIFY(!out.contains("ttyS1"));
        QVERIFY(!out.contains("tty1"));
        // The fake devices are regular files: no serial lines.
        QVERIFY(out.contains("not a terminal: a regular file, not a serial line"));
        // An adapter known only by its by-id name is listed too.
        QVERIFY(out.contains(s.path("/dev/ttyXRUSB0") + "  " + s.path("/dev/serial/by-id/usb-Exar-if00")));
        QVERIFY(out.endsWith("nothing to fix\n"));
    }

    void namesTheHolderFromTheLockFileAndFromProc()
    {
        System s;
        s.process(4242, "minicom");
        QVERIFY(writeFile(s.path("/run/lock/LCK..ttyUSB0"), "      4242\n"));
        s.process(5151, "screen", s.path("/dev/ttyS0"));
        // A lock file whose process is gone holds nothing.
        QVERIFY(writeFile(s.path("/run/lock/LCK..ttyS0"), "      9999\n"));
        // Nor does a FIFO planted in the lock folder, which anyone may write: it is not waited on.
        QCOMPARE(::mkfifo(s.path("/run/lock/LCK..ttyXRUSB0").toLocal8Bit().constData(), 0600), 0);
        QCOMPARE(s.run({ "doctor" }), 0);
        const QString out = s.output();
        QVERIFY2(out.contains("held by process 4242 (minicom), from its lock file " + s.path("/run/lock/LCK..ttyUSB0")),
            qPrintable(out));
        QVERIFY(out.contains("held by process 5151 (screen), from its open file"));
        QVERIFY(out.contains("names process 9999, which is not running: a stale lock, taken over at the next open"));
        QVERIFY(!out.contains("held by process 9999"));
        QVERIFY(out.contains("close minicom (process 4242) to free"));
        // The fake process has no open files to read: the lock is all that speaks for it.
        QVERIFY(out.contains(s.path("/run/lock/LCK..ttyUSB0") + " (not verified: its open files cannot be read here)"));
    }

    // A lock file naming a live process that does not have the device open holds nothing:
    // anyone may write one naming init.
    void aLockOfAProcessWithoutTheDeviceIsStale()
    {
        System s;
        s.process(6161, "sleep", "/dev/null");
        QVERIFY(writeFile(s.path("/run/lock/LCK..ttyXRUSB0"), "      6161\n"));
        // Written an hour ago: a lock just written stands until its writer has had time to open the device.
        setAge(s.path("/run/lock/LCK..ttyXRUSB0"), 3600);
        QCOMPARE(s.run({ "doctor" }), 0);
        const QString out = s.output();
        QVERIFY2(out.contains("lock file " + s.path("/run/lock/LCK..ttyXRUSB0")
                     + " names process 6161 (sleep), which does not have the device open: a stale lock"),
            qPrintable(out));
        QVERIFY(!out.contains("held by process 6161"));
        QVERIFY(out.endsWith("nothing to fix\n"));
    }

    // No file tells of an exclusive flag left on a terminal whose holder was killed while
    // the other side stayed open; an open tells busy from free.
    void anOpenTellsBusyFromFree()
    {
        System s;
        test::Pty left, free;
        QVERIFY(left.ok() && free.ok());
        QVERIFY(::ioctl(left.slaveFd(), TIOCEXCL) == 0);
        QTemporaryDir mapDir;
        QVERIFY(symlink(QString::fromStdString(left.slavePath()), mapDir.filePath("COM1")));
        QVERIFY(symlink(QString::fromStdString(free.slavePath()), mapDir.filePath("COM2")));
        auto map = comm::PortMap::fromDirectory(mapDir.path().toStdString());
        QCOMPARE(s.run({ "doctor" }, &map), 0);
        const QString out = s.output();
        const QString leftPart
            = out.section(QString::fromStdString(left.slavePath()) + "  COM1\n", 1).section("\n", 0, 0);
        const QString freePart
            = out.section(QString::fromStdString(free.slavePath()) + "  COM2\n", 1).section("\n", 0, 0);
        QVERIFY2(leftPart.contains("busy: its exclusive flag is set"), qPrintable(out));
        QVERIFY2(freePart.contains("free, and you may open it: it opened, and nothing holds it"), qPrintable(out));
        QVERIFY(out.contains("to fix:"));
        QVERIFY(::ioctl(left.slaveFd(), TIOCNXCL) == 0);
    }

    // A lock planted with a time a year ahead is as stale as an old one, and a link in place of a
    // lock is no program's lock: doctor says what the open will do with each.
    void plantedLocksAreJudgedAsTheOpenJudgesThem()
    {
        System s;
        s.process(6161, "sleep", "/dev/null");
        QVERIFY(writeFile(s.path("/run/lock/LCK..ttyXRUSB0"), "      6161\n"));
        setAge(s.path("/run/lock/LCK..ttyXRUSB0"), -365 * 86400);
        QVERIFY(symlink(s.path("/etc/group"), s.path("/run/lock/LCK..ttyUSB0")));
        QCOMPARE(s.run({ "doctor" }), 0);
        const QString out = s.output();
        QVERIFY2(out.contains("names process 6161 (sleep), which does not have the device open: a stale lock, taken "
                              "over at the next open"),
            qPrintable(out));
        QVERIFY2(out.contains(s.path("/run/lock/LCK..ttyUSB0")
                     + " is a symbolic link, not a lock file of any program: never followed"),
            qPrintable(out));
        QVERIFY(!out.contains("held by"));
    }

    // A character device that is no terminal opens, and is still no serial line.
    void aCharacterDeviceThatIsNoTerminal()
    {
        System s;
        QTemporaryDir mapDir;
        QVERIFY(symlink("/dev/null", mapDir.filePath("COM7")));
        auto map = comm::PortMap::fromDirectory(mapDir.path().toStdString());
        QCOMPARE(s.run({ "doctor", "--format", "json" }, &map), 0);
        const auto devices
            = QJsonDocument::fromJson(QByteArray::fromStdString(s.out.str())).object()["devices"].toArray();
        bool seen = false;
        for (const auto& d : devices)
            if (d.toObject()["device"].toString() == "/dev/null") {
                seen = true;
                QCOMPARE(d.toObject()["state"].toString(), QString("not-a-terminal"));
            }
        QVERIFY(seen);
    }

    void brlttyAndModemManagerWithTheirFixes()
    {
        System s;
        s.process(300, "brltty");
        s.process(301, "ModemManager");
        QVERIFY(
            writeFile(s.path("/lib/udev/rules.d/85-brltty.rules"), "ENV{PRODUCT}==\"1a86/7523/*\", RUN+=\"brltty\"\n"));
        // A FIFO among the rules is passed over, not waited on.
        QCOMPARE(::mkfifo(s.path("/lib/udev/rules.d/90-fifo.rules").toLocal8Bit().constData(), 0600), 0);
        QCOMPARE(s.run({ "doctor" }), 0);
        const QString out = s.output();
        QVERIFY2(out.contains("brltty is running"), qPrintable(out));
        QVERIFY(out.contains("85-brltty.rules"));
        QVERIFY(out.contains("ModemManager is running"));
        QVERIFY(out.contains("ATTRS{idVendor}==\"1a86\", ATTRS{idProduct}==\"7523\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""));
    }

    void installedButNotRunning()
    {
        System s;
        QVERIFY(writeFile(s.path("/usr/bin/ModemManager"), "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(s.path("/usr/bin/ModemManager"), QFile::ReadOwner | QFile::ExeOwner));
        QCOMPARE(s.run({ "doctor" }), 0);
        QVERIFY(s.output().contains("ModemManager is installed"));
        QVERIFY(!s.output().contains("brltty"));
    }

    void theConsoleIsNamedAndNeverChecked()
    {
        System s;
        QTemporaryDir mapDir;
        auto map = comm::PortMap::fromDirectory(mapDir.path().toStdString());
        map.setConsoleDevices({ s.path("/dev/ttyS0").toStdString() });
        QCOMPARE(s.run({ "doctor" }, &map), 0);
        QVERIFY(s.output().contains(s.path("/dev/ttyS0") + "\n    the system console"));
    }

    void permissionAdvice_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("gid");
        QTest::addColumn<bool>("inGroup");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("fix");
        QTest::newRow("the group may, the user is not in it")
            << 020660 << "dialout" << 20 << false << false
            << "owner root, group dialout, mode crw-rw----; nobody is not in the group dialout"
            << "sudo usermod -aG dialout nobody, then log out and in again (a new login is needed)";
        QTest::newRow("joined since the last login")
            << 020660 << "dialout" << 20 << false << true << "you joined the group dialout after your last login"
            << "log out and in again (or run: newgrp dialout) so that the group dialout counts";
        QTest::newRow("in the group and still refused")
            << 020660 << "dialout" << 20 << true << true << "you are in the group dialout, and still may not open it"
            << "";
        QTest::newRow("only the owner") << 020600 << "root" << 0 << false << false
                                        << "owner root, group root, mode crw-------; only root may open it"
                                        << "";
        QTest::newRow("a group that may only read")
            << 020640 << "dialout" << 20 << false << false << "mode crw-r-----; only root may open it"
            << "";
        QTest::newRow("root's group is never offered")
            << 020660 << "root" << 0 << false << false << "only root may open it"
            << "";
    }
    void permissionAdvice()
    {
        QFETCH(int, mode);
        QFETCH(QString, group);
        QFETCH(int, gid);
        QFETCH(bool, inGroup);
        QFETCH(bool, listed);
        QFETCH(QString, why);
        QFETCH(QString, fix);
        diag::AccessFacts f;
        f.mode = mode_t(mode);
        f.owner = "root";
        f.group = group.toStdString();
        f.gid = gid_t(gid);
        f.user = "nobody";
        f.inGroup = inGroup;
        f.listedInGroup = listed;
        const auto advice = diag::adviseAccess(f);
        QVERIFY2(QString::fromStdString(advice.why).contains(why), advice.why.c_str());
        QCOMPARE(QString::fromStdString(advice.fix), fix);
    }

    void aLinkThatPointsNowhereIsNamedSo()
    {
        System s;
        QVERIFY(symlink(s.path("/dev/ttyUSB9"), s.path("/dev/serial/by-id/usb-gone")));
        QVERIFY(symlink(s.path("/dev/ttyUSB9"), s.path("/home/gone")));
        QVERIFY(s.run({ "doctor", "--port", s.path("/home/gone").toStdString() }) != 0);
        QVERIFY2(
            s.output().contains("missing: the link points to " + s.path("/dev/ttyUSB9") + ", which does not exist"),
            qPrintable(s.output()));
        QVERIFY(!s.output().contains("sudo usermod"));
    }

    void jsonForScripts()
    {
        System s;
        s.process(4242, "minicom", s.path("/dev/ttyS0"));
        QCOMPARE(s.run({ "doctor", "--format", "json" }), 0);
        QJsonParseError error;
        const auto doc = QJsonDocument::fromJson(s.output().toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(s.output()));
        QMap<QString, QString> states;
        for (const auto& d : doc.object()["devices"].toArray())
            states[d.toObject()["device"].toString()] = d.toObject()["state"].toString();
        QCOMPARE(states[s.path("/dev/ttyS0")], QString("held"));
        QCOMPARE(states[s.path("/dev/ttyUSB0")], QString("not-a-terminal"));
        QVERIFY(doc.object()["echo_test"].isNull());
        QVERIFY(doc.object()["fixes"].toArray().first().toString().contains("close minicom (process 4242)"));
    }

    void portThatDoesNotOpenEndsWithThree()
    {
        System s;
        QCOMPARE(s.run({ "doctor", "--port", "COM2" }), master::exitcode::PortFailed);
        QVERIFY(QString::fromStdString(s.err.str()).contains("COM2"));
    }
};

QTEST_APPLESS_MAIN(TstCtlDoctor)
#include "tst_ctl_doctor.moc"
