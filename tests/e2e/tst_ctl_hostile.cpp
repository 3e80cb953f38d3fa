// vt58ctl against a bad line and a hostile local user: ports that are the user's own
// terminal, late replies, a line that never goes quiet, profiles of any size, planted links,
// full disks and noisy scans. Each case runs the real program, most against the simulator.

#include "CtlProcess.h"
#include "Files.h"
#include "Pty.h"
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

using vt58::test::PrivatePortMap;
using vt58::test::Pty;
using vt58::test::readFile;
using vt58::test::SimProcess;
using vt58::test::writeFile;

namespace {

using Run = vt58::test::CtlRun;
using vt58::test::runCtl;

mode_t modeOf(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// A module on COM1 of a private port map, with a folder for files.
struct Bench {
    explicit Bench(const QStringList& simArgs = {})
        : sim(simArgs + QStringList { "--com", "1" }, QString::fromStdString(map.path()))
    {
        QVERIFY2(sim.started(), qPrintable(sim.error()));
    }
    QString file(const QString& name) const { return files.filePath(name); }
    // Whether a request reached the module.
    bool heardAnything() const { return sim.log().contains("RX"); }
    PrivatePortMap map;
    QTemporaryDir files;
    SimProcess sim;
};

const QByteArray goodProfile = "[module]\naddress=1\nbaud=9600\n";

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
        const Run r = runCtl(p, { "read", "id", "--port", port == "PTY" ? QString::fromStdString(tty) : port });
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
        QTest::newRow("stopped into the retry's wait") << QStringList {} << 500 << false;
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
        // The command may have ended within the stall, and the wait's event loop taken its end:
        // waitForFinished() is then false at once.
        QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(30000));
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
        const Run r = runCtl({ "read", "id", "--port", "COM1", "--timeout", "100", "--retries", "1" }, 10000);
        QCOMPARE(r.code, 4);
        // The flood comes at the line's rate; a simulator kept off the processor leaves a gap of
        // 3.5 characters in it now and then, and a request goes out into the noise: then the
        // noise is named as bytes that answered nothing.
        QVERIFY2(
            r.err.contains(QRegularExpression("the line never went quiet \\(\\d+ bytes in \\d+ ms\\): another master "
                                              "or noise on the line"))
                || r.err.contains(QRegularExpression("\\d+ bytes came that answered nothing, late replies or noise")),
            qPrintable(r.err));
        QVERIFY2(r.ms < 2000, qPrintable(QString::number(r.ms)));
    }

    // A profile is read only from a regular file of at most 64 KiB, in lines of at most 1 KiB;
    // a bad line is echoed short, its control bytes escaped.
    void profilesOfAnySize_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("a FIFO") << "fifo"
                                << "is not a regular file";
        QTest::newRow("an endless device") << "/dev/zero"
                                           << "is not a regular file";
        QTest::newRow("100 KiB") << "big"
                                 << "larger than 64 KiB";
        QTest::newRow("a line of 2 KiB") << "longline"
                                         << "line 2: the line is longer than 1024 bytes";
        QTest::newRow("control bytes in a bad line") << "control"
                                                     << "'\\x1b[2J\\x07";
    }
    void profilesOfAnySize()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        Bench b({ "--quiet" });
        QString path = b.file("profile.ini");
        if (kind == "fifo")
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        else if (kind == "big")
            QVERIFY(writeFile(path, goodProfile + QByteArray(100 * 1024, ';')));
        else if (kind == "longline")
            QVERIFY(writeFile(path, "[module]\naddress=" + QByteArray(2048, '1') + "\n"));
        else if (kind == "control")
            QVERIFY(writeFile(path, "[module]\n\x1b[2J\x07" + QByteArray(500, 'x') + "\n"));
        else
            path = kind;
        const Run r = runCtl({ "apply", path, "--port", "COM1" }, 10000);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err.left(300)));
        QVERIFY2(r.err.size() < 400, qPrintable(QString::number(r.err.size())));
        QVERIFY(!r.err.contains('\x1b'));
        QVERIFY(!b.heardAnything());
    }

    // save writes a temporary file of a random name beside the target and renames it over;
    // a link or a device at the target is refused, and the mode of the file it replaces is kept.
    void saveThroughPlantedLinks()
    {
        Bench b({ "--quiet" });
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath("secret");
        QVERIFY(writeFile(victim, "secret\n"));
        const QString golden = b.file("golden.ini");
        QVERIFY(QFile::link(victim, golden + ".tmp"));
        QVERIFY(writeFile(golden, "; old\n"));
        QVERIFY(::chmod(QFile::encodeName(golden).constData(), 0640) == 0);
        Run r = runCtl({ "save", golden, "--port", "COM1" });
        QCOMPARE(r.code, 0);
        QCOMPARE(readFile(victim), QByteArray("secret\n"));
        QVERIFY(QFileInfo(golden + ".tmp").isSymLink());
        QVERIFY(readFile(golden).contains("[module]\naddress=1\n"));
        QCOMPARE(modeOf(golden), mode_t(S_IFREG | 0640));
        QCOMPARE(QDir(b.files.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList({ "golden.ini", "golden.ini.tmp" }));

        // A new file gets 0666 less the umask.
        r = runCtl({ "save", b.file("new.ini"), "--port", "COM1" });
        QCOMPARE(r.code, 0);
        const mode_t mask = ::umask(0);
        ::umask(mask);
        QCOMPARE(modeOf(b.file("new.ini")), mode_t(S_IFREG | (0666 & ~mask)));

        // The user's own link is refused too, naming where it leads.
        const QString link = b.file("link.ini");
        QVERIFY(QFile::link(victim, link));
        r = runCtl({ "save", link, "--port", "COM1" });
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("is a symbolic link to " + victim), qPrintable(r.err));
        QCOMPARE(readFile(victim), QByteArray("secret\n"));
        QVERIFY(QFileInfo(link).isSymLink());

        // A device node is never replaced by a file.
        const QString node = b.file("null");
        QVERIFY(::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0);
        r = runCtl({ "save", node, "--port", "COM1" });
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("not a regular file"), qPrintable(r.err));
        QVERIFY(S_ISCHR(modeOf(node)));
    }

    // Two saves to one file at once both end whole: no fixed temporary name to race on.
    void twoSavesAtOnce()
    {
        PrivatePortMap map;
        QTemporaryDir files;
        SimProcess one({ "--com", "1", "--quiet" }, QString::fromStdString(map.path()));
        SimProcess two({ "--com", "2", "--quiet", "--id", "4660" }, QString::fromStdString(map.path()));
        QVERIFY(one.started() && two.started());
        const QString target = files.filePath("golden.ini");
        QProcess a, b;
        a.start(qEnvironmentVariable("VT58_CTL"), { "save", target, "--port", "COM1" });
        b.start(qEnvironmentVariable("VT58_CTL"), { "save", target, "--port", "COM2" });
        QVERIFY(a.waitForFinished(20000) && b.waitForFinished(20000));
        QCOMPARE(a.exitCode(), 0);
        QCOMPARE(b.exitCode(), 0);
        const QByteArray text = readFile(target);
        QCOMPARE(text.count("[module]"), 1);
        QVERIFY(text.endsWith("ch2.offset=0.0\n"));
        QCOMPARE(QDir(files.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({ "golden.ini" }));
    }

    // The report and the watch log are opened before anything is sent, and only as regular
    // files: not through a link, not a FIFO that would hang holding the port.
    void logsThatAreNotRegularFiles_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("report through a planted link") << "apply"
                                                       << "link"
                                                       << "is a symbolic link to ";
        QTest::newRow("report that is a FIFO") << "apply"
                                               << "fifo"
                                               << "is not a regular file";
        QTest::newRow("watch log through a planted link") << "watch"
                                                          << "link"
                                                          << "is a symbolic link to ";
        QTest::newRow("watch log that is a FIFO") << "watch"
                                                  << "fifo"
                                                  << "is not a regular file";
    }
    void logsThatAreNotRegularFiles()
    {
        QFETCH(QString, command);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        Bench b({ "--quiet" });
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath("theirs.csv");
        QVERIFY(writeFile(victim, "theirs\n"));
        const QString log = b.file("log.csv");
        if (kind == "link")
            QVERIFY(QFile::link(victim, log));
        else
            QVERIFY(::mkfifo(QFile::encodeName(log).constData(), 0600) == 0);
        QVERIFY(writeFile(b.file("p.ini"), goodProfile));
        const QStringList args = command == "apply"
            ? QStringList { "apply", b.file("p.ini"), "--report", log, "--port", "COM1" }
            : QStringList { "watch", "--csv", log, "--count", "1", "--port", "COM1" };
        // A reader on the FIFO, so that an open for writing would not block but write into it.
        const int reader = kind == "fifo" ? ::open(QFile::encodeName(log).constData(), O_RDONLY | O_NONBLOCK) : -1;
        const Run r = runCtl(args, 10000);
        if (reader >= 0)
            ::close(reader);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        if (kind == "link")
            QVERIFY2(r.err.contains(victim), qPrintable(r.err));
        QCOMPARE(readFile(victim), QByteArray("theirs\n"));
        QVERIFY(!b.heardAnything());
    }

    // Rows are whole or absent: a row that does not fit on the disk is taken back and the error
    // named; a file that does not end in a line end gets the next row on a line of its own.
    void wholeRowsOrNone()
    {
        Bench b({ "--quiet" });
        const QString log = b.file("watch.csv");
        Run r = runCtl({ "watch", "--csv", log, "--count", "1", "--port", "COM1" });
        QCOMPARE(r.code, 0);
        const QByteArray first = readFile(log);
        const QList<QByteArray> lines = first.split('\n');
        QCOMPARE(lines.size(), 3); // header, one row, and the end of the last line
        const int columns = int(lines[0].count(',')) + 1;

        // A disk that holds a little more: the next row cannot be written whole.
        QProcess p;
        const qint64 limit = first.size() + 20;
        p.setChildProcessModifier([limit] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit l { rlim_t(limit), rlim_t(limit) };
            ::setrlimit(RLIMIT_FSIZE, &l);
        });
        r = runCtl(p, { "watch", "--csv", log, "--count", "3", "--interval", "0.1", "--port", "COM1" });
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("cannot write " + log), qPrintable(r.err));
        QCOMPARE(readFile(log), first);

        // Half a row left by another program: the next row starts on a new line.
        QVERIFY(writeFile(log, first + "2026-01-01T00:00:00.000+00:00,COM1"));
        r = runCtl({ "watch", "--csv", log, "--count", "1", "--port", "COM1" });
        QCOMPARE(r.code, 0);
        const QList<QByteArray> after = readFile(log).split('\n');
        QCOMPARE(after.size(), 5);
        QCOMPARE(after[1], lines[1]);
        QCOMPARE(int(after[3].count(',')) + 1, columns);
        QVERIFY(after[4].isEmpty());
    }

    // Output that does not arrive is a failure: a full disk ends the command with exit 1 and
    // one line, a reader gone (a pipe into head) ends it at once and silently.
    void outputsThatFailAreFailures_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        const QString ctl = "\"$VT58_CTL\" ";
        const QString full = "vt58ctl: cannot write to standard output: the disk is full; the command stops here\n1\n";
        QTest::newRow("save - on a full disk") << ctl + "save - --port COM1 >/dev/full; echo $? >&2"
                                               << "" << full;
        QTest::newRow("watch -f json on a full disk")
            << ctl + "watch -f json --count 3 --interval 0.1 --port COM1 >/dev/full; echo $? >&2"
            << "" << full;
        QTest::newRow("watch into head -1")
            << ctl + "watch --interval 0.1 --port COM1 | head -1 >/dev/null; echo ${PIPESTATUS[0]} >&2"
            << ""
            << "1\n";
    }
    void outputsThatFailAreFailures()
    {
        QFETCH(QString, shell);
        QFETCH(QString, out);
        QFETCH(QString, err);
        Bench b({ "--quiet" });
        QProcess p;
        const Run r = [&] {
            QElapsedTimer clock;
            clock.start();
            p.start("bash", { "-c", shell });
            Run run;
            if (!p.waitForFinished(30000)) {
                p.kill();
                p.waitForFinished();
                return run;
            }
            run.code = p.exitCode();
            run.out = QString::fromUtf8(p.readAllStandardOutput());
            run.err = QString::fromUtf8(p.readAllStandardError());
            return run;
        }();
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, out);
        QCOMPARE(r.err, err);
    }

    // Each row reaches a pipe as it is taken, not when a buffer fills.
    void rowsReachAPipeAsTaken_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("table") << "table";
        QTest::newRow("json") << "json";
        QTest::newRow("csv") << "csv";
    }
    void rowsReachAPipeAsTaken()
    {
        QFETCH(QString, format);
        Bench b({ "--quiet" });
        QProcess p;
        p.start(qEnvironmentVariable("VT58_CTL"), { "watch", "-f", format, "--interval", "0.2", "--port", "COM1" });
        QByteArray out;
        QDeadlineTimer deadline(15000);
        // Three rows while the watch runs on (the CSV header is a line of its own).
        const int lines = format == "csv" ? 4 : 3;
        while (out.count('\n') < lines && !deadline.hasExpired() && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
        }
        const bool running = p.state() == QProcess::Running;
        p.terminate();
        p.waitForFinished();
        QVERIFY2(out.count('\n') >= lines, out.constData());
        QVERIFY(running);
    }

    // Bad CRCs that come and go at an address are noise, not two modules: a collision repeats
    // on every attempt at its address while the silent addresses stay silent.
    void scansTellACollisionFromNoise_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<bool>("collision");
        QTest::newRow("every reply corrupt, as two modules at one address")
            << QStringList { "--bad-crc", "100" } << true;
        QTest::newRow("half the replies corrupt") << QStringList { "--bad-crc", "50", "--seed", "7" } << false;
        QTest::newRow("half corrupt, another seed") << QStringList { "--bad-crc", "50", "--seed", "11" } << false;
    }
    void scansTellACollisionFromNoise()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(bool, collision);
        Bench b(simArgs + QStringList { "--quiet" });
        const Run r
            = runCtl({ "scan", "--port", "COM1", "--addresses", "1-4", "--format", "json", "--timeout", "100" });
        // One object per line; an address whose every reply was garbled comes last, once the
        // rest of the line has told a collision from noise.
        QMap<int, QJsonObject> rows;
        for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts)) {
            const QJsonObject row = QJsonDocument::fromJson(line.toUtf8()).object();
            rows[row.value("address").toInt()] = row;
        }
        QCOMPARE(rows.size(), 4);
        const QJsonObject one = rows.value(1);
        // Only a reply that passed its CRC counts: the exit status follows the rows.
        QCOMPARE(r.code, one.value("status").toString() == "answered" ? 0 : 4);
        if (collision) {
            QCOMPARE(one.value("status").toString(), QString("bad-crc"));
            QVERIFY(one.value("detail").toString().contains("two modules"));
        } else {
            QVERIFY2(one.value("status").toString() == "answered" || one.value("status").toString() == "noisy",
                qPrintable(r.out));
            QVERIFY2(!one.value("detail").toString().contains("two modules"), qPrintable(r.out));
            QVERIFY2(one.value("detail").toString().contains("noisy"), qPrintable(r.out));
        }
        for (int a = 2; a <= 4; ++a)
            QCOMPARE(rows.value(a).value("status").toString(), QString("silent"));
    }
};

QTEST_GUILESS_MAIN(TstCtlHostile)
#include "tst_ctl_hostile.moc"
