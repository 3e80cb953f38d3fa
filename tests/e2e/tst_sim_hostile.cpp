// The simulator against a hostile neighbour and a careless holder: links planted where it
// writes its owner file, a port-map folder that others can write, endless input on its
// standard input, and a port left exclusive by a program that was killed.

#include "SimProcess.h"
#include "comm/TermiosSerial.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vt58;
using comm::PortMap;
using comm::TermiosSerial;
using test::SimProcess;

namespace {
// Someone else on the machine.
constexpr uid_t otherUser = 65534;

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool plantLink(const QString& target, const QString& link, uid_t owner)
{
    return QFile::link(target, link) && ::lchown(QFile::encodeName(link).constData(), owner, owner) == 0;
}

// The simulator as a plain process, for cases where it must refuse to start.
struct Refused {
    explicit Refused(const QString& map, const QStringList& args)
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("VT58_PORT_MAP", map);
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("VT58_SIM"), args);
        finished = process.waitForFinished(5000);
        if (!finished) {
            process.kill();
            process.waitForFinished();
        }
        message = QString::fromUtf8(process.readAllStandardError());
    }
    QProcess process;
    bool finished = false;
    QString message;
};

long residentKiB(qint64 pid)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}
} // namespace

class TstSimHostile : public QObject {
    Q_OBJECT
private slots:
    // A link planted where the owner file goes leads nowhere the simulator writes.
    void aLinkPlantedAsTheOwnerFile()
    {
        QTemporaryDir map, elsewhere;
        const QString victim = elsewhere.filePath("victim");
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("precious\n");
        }
        const QString owner = map.filePath(".COM3.owner");
        QVERIFY(QFile::link(victim, owner));
        SimProcess sim({ "--com", "3", "--quiet" }, map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        QCOMPARE(contents(victim), QByteArray("precious\n"));
        const QFileInfo info(owner);
        QVERIFY(!info.isSymLink() && info.isFile());
        QCOMPARE(contents(owner).trimmed().toLong(), sim.pid());
        struct stat st { };
        QVERIFY(::lstat(QFile::encodeName(owner).constData(), &st) == 0);
        QCOMPARE(st.st_nlink, nlink_t(1));
    }

    // A folder that other users can write is used only with the sticky bit, which keeps them
    // from replacing what is ours; and then nothing of theirs in it is taken over.
    void aFolderOthersCanWrite_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("planted"); // an entry of another user, before the start
        QTest::addColumn<bool>("starts");
        QTest::newRow("private") << 0700 << QString() << true;
        QTest::newRow("writable by all") << 0777 << QString() << false;
        QTest::newRow("writable by the group") << 0770 << QString() << false;
        QTest::newRow("sticky, as /tmp") << 01777 << QString() << true;
        QTest::newRow("sticky, another's dangling COM link") << 01777 << QString("COM4") << false;
        QTest::newRow("sticky, another's owner file") << 01777 << QString(".COM4.owner") << false;
    }
    void aFolderOthersCanWrite()
    {
        QFETCH(int, mode);
        QFETCH(QString, planted);
        QFETCH(bool, starts);
        QTemporaryDir base;
        const QString map = base.filePath("ports");
        QVERIFY(QDir().mkdir(map));
        QVERIFY(::chmod(QFile::encodeName(map).constData(), mode_t(mode)) == 0);
        if (!planted.isEmpty())
            QVERIFY(plantLink(base.filePath("nowhere"), map + "/" + planted, otherUser));
        if (starts) {
            SimProcess sim({ "--com", "4", "--quiet" }, map);
            QVERIFY2(sim.started(), qPrintable(sim.error()));
            QCOMPARE(QFileInfo(map + "/COM4").symLinkTarget(), sim.ttyPath());
            return;
        }
        Refused r(map, { "--com", "4", "--quiet" });
        QVERIFY(r.finished);
        QCOMPARE(r.process.exitCode(), 1);
        QVERIFY2(r.message.contains(planted.isEmpty() ? "other users can write" : "belongs to another user"),
            qPrintable(r.message));
        if (planted.isEmpty())
            QVERIFY(!QFileInfo::exists(map + "/COM4") && !QFileInfo(map + "/COM4").isSymLink());
        else
            QCOMPARE(QFileInfo(map + "/" + planted).symLinkTarget(), base.filePath("nowhere"));
    }

    // Input without an end of line is not kept whole: a line longer than 1 KiB is answered with
    // an error, and the commands after it still work.
    void endlessInputIsBounded()
    {
        QTemporaryDir map;
        SimProcess sim({ "--com", "5", "--quiet" }, map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        QVERIFY(sim.command("show").startsWith("ok "));
        const long before = residentKiB(sim.pid());
        QVERIFY(before > 0);
        sim.write(QByteArray(32 << 20, '\0') + "\n");
        const QString answer = sim.readLine(20000);
        QVERIFY2(
            answer.startsWith("error: ") && answer.contains("longer than 1024 bytes"), qPrintable(answer.left(200)));
        QVERIFY(answer.size() < 200);
        QVERIFY(sim.command("show").startsWith("ok "));
        const long after = residentKiB(sim.pid());
        QVERIFY2(after - before < 8 * 1024, qPrintable(QString("grew from %1 to %2 KiB").arg(before).arg(after)));
    }

    // A program that held the port is killed: the terminal keeps its exclusive flag while the
    // simulator holds the other side, so the simulator moves to a fresh terminal, and the port
    // opens again.
    void aPortLeftExclusiveIsRepublished()
    {
        QTemporaryDir map, locks;
        SimProcess sim({ "--com", "6" }, map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            TermiosSerial sio(PortMap::fromDirectory(map.path().toStdString()), locks.path().toStdString());
            const char ok = sio.sio_open(6) == 0 ? 1 : 0;
            (void)!::write(ready[1], &ok, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char ok = 0;
        QVERIFY(::read(ready[0], &ok, 1) == 1 && ok == 1);
        ::close(ready[0]);
        QVERIFY(sim.waitForLog("the terminal was opened"));
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);

        QVERIFY2(sim.waitForLog("left exclusive"), qPrintable(sim.log()));
        QVERIFY2(QFileInfo(map.filePath("COM6")).isSymLink(), qPrintable(sim.log()));
        TermiosSerial sio(PortMap::fromDirectory(map.path().toStdString()), locks.path().toStdString());
        QTRY_VERIFY(sio.isOpen(6) || sio.sio_open(6) == 0);
        QCOMPARE(sio.sio_close(6), 0);
    }
};

QTEST_GUILESS_MAIN(TstSimHostile)
#include "tst_sim_hostile.moc"
