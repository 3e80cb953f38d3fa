// The watch's spool of samples not yet acknowledged by the broker: order, what a killed watch
// leaves, the bound, lines that are not whole samples, and files that are not its own.

#include "Files.h"
#include "Spool.h"

#include "record/SampleCsv.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using vt58::ctl::Spool;

using vt58::test::readFile;
using vt58::test::writeFile;

namespace {
// Drives the spool against real files: samples are appended, handed out by next() and released by
// acknowledge() with the entry's sequence number. What survives is checked by reading the file's
// bytes or by opening it with another Spool, which requires the first to be gone, since a file in
// use is refused. The calls open() and append() return an error or nothing, so a negated result
// means success. Each test works in a temporary folder of its own, with numbered sample lines that
// show order and loss.
std::string sample(int n)
{
    return "{\"address\": 1, \"n\": " + std::to_string(n) + "}";
}

// Takes entries until next() has none left. Nothing is acknowledged, so the entries still count in
// size(), and one handed out earlier by the same Spool does not appear again.
QStringList handOutAll(Spool& spool)
{
    QStringList out;
    while (auto e = spool.next())
        out << QString::fromStdString(e->line);
    return out;
}

const std::string Destination = "mqtt://127.0.0.1:1883 plant/line3";
// The first line as Spool itself builds it, newline included. A spool with nothing waiting is
// exactly these bytes.
const QByteArray Header = QByteArray::fromStdString(Spool::headerOf(Destination) + "\n");

} // namespace

class TstCtlSpool : public QObject {
    Q_OBJECT
private slots:
    void keptUntilAcknowledgedInOrder();
    void killedWatchLeavesTheRest();
    void boundDropsTheOldest();
    void onlyWholeSamplesSent_data();
    void onlyWholeSamplesSent();
    void shortWriteLeavesNoPartLine();
    void refusesWhatIsNotItsFile_data();
    void refusesWhatIsNotItsFile();
    void aFileThatIsNotASpoolIsLeftAlone_data();
    void aFileThatIsNotASpoolIsLeftAlone();
    void earlierSpoolsAreTakenOn_data();
    void earlierSpoolsAreTakenOn();
    void aSpoolThatNeverEmptiesStaysSmall();
};

void TstCtlSpool::keptUntilAcknowledgedInOrder()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.jsonl");
    {
        Spool spool;
        QVERIFY(!spool.open(path.toStdString(), 100, Destination, false));
        for (int i = 0; i < 3; ++i)
            QVERIFY(!spool.append(sample(i)));
        const auto a = spool.next();
        const auto b = spool.next();
        QCOMPARE(a->line, sample(0));
        QCOMPARE(b->line, sample(1));
        // The second acknowledged first: the first still holds the front.
        spool.acknowledge(b->seq);
        // Still 3, not 2: the count runs from the oldest sample not acknowledged, and that is
        // sample 0.
        QCOMPARE(spool.size(), 3);
    }
    {
        Spool spool;
        QVERIFY(!spool.open(path.toStdString(), 100, Destination, false));
        // Sample 1 comes back although it was acknowledged, since only an unbroken run from the
        // front is released in the file. A sample may thus be sent twice after a restart, but none
        // is skipped.
        QCOMPARE(handOutAll(spool),
            QStringList({ "{\"address\": 1, \"n\": 0}", "{\"address\": 1, \"n\": 1}", "{\"address\": 1, \"n\": 2}" }));
        // Sequence numbers start at 0 for the first line found at open, so 0 to 2 are the three
        // samples just handed out.
        spool.acknowledge(0);
        spool.acknowledge(1);
        QCOMPARE(spool.size(), 1);
        spool.acknowledge(2);
        QCOMPARE(spool.size(), 0);
    }
    // With the last sample acknowledged the file shrinks back to its first line and does not keep
    // the sent ones.
    QCOMPARE(readFile(path), Header);
}

void TstCtlSpool::killedWatchLeavesTheRest()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.jsonl");
    {
        Spool spool;
        QVERIFY(!spool.open(path.toStdString(), 100, Destination, false));
        for (int i = 0; i < 4; ++i)
            QVERIFY(!spool.append(sample(i)));
        spool.acknowledge(spool.next()->seq);
        spool.acknowledge(spool.next()->seq);
        // Sample 2 is handed out but never acknowledged. It has to come back at the next open just
        // like sample 3, which was never handed out.
        spool.next();
    }
    Spool spool;
    QVERIFY(!spool.open(path.toStdString(), 100, Destination, false));
    QCOMPARE(spool.size(), 2);
    // A new sample queues behind those left from before: 2, 3, then 4.
    QVERIFY(!spool.append(sample(4)));
    QCOMPARE(handOutAll(spool),
        QStringList({ "{\"address\": 1, \"n\": 2}", "{\"address\": 1, \"n\": 3}", "{\"address\": 1, \"n\": 4}" }));
}

void TstCtlSpool::boundDropsTheOldest()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.jsonl");
    Spool spool;
    QVERIFY(!spool.open(path.toStdString(), 3, Destination, false));
    QVERIFY(!spool.append(sample(0)));
    // Handed out before the spool overflows. Otherwise sample 0, being the oldest, would be the
    // first to go.
    const auto inFlight = spool.next();
    for (int i = 1; i < 6; ++i)
        QVERIFY(!spool.append(sample(i)));
    // The one the broker may have is kept; of the rest the oldest go.
    QCOMPARE(spool.size(), 3);
    // Six samples for three places: 0 is in flight and stays, 1, 2 and 3 are dropped, 4 and 5 wait
    // behind it.
    QCOMPARE(spool.dropped(), 3);
    QCOMPARE(handOutAll(spool), QStringList({ "{\"address\": 1, \"n\": 4}", "{\"address\": 1, \"n\": 5}" }));
    spool.acknowledge(inFlight->seq);
    QCOMPARE(spool.size(), 2);

    // A spool left larger than the bound is cut to it at open.
    Spool other;
    QTemporaryDir dir2;
    QByteArray fiveSamples = Header;
    for (int i = 0; i < 5; ++i)
        fiveSamples += QByteArray::fromStdString(sample(i) + "\n");
    const QString large = dir2.filePath("s.jsonl");
    QVERIFY(writeFile(large, fiveSamples));
    // Nothing is in flight in a spool just opened, so the bound applies strictly by age: of
    // samples 0 to 4 only the last two remain.
    QVERIFY(!other.open(large.toStdString(), 2, Destination, false));
    QCOMPARE(other.dropped(), 3);
    QCOMPARE(handOutAll(other), QStringList({ "{\"address\": 1, \"n\": 3}", "{\"address\": 1, \"n\": 4}" }));
}

void TstCtlSpool::onlyWholeSamplesSent_data()
{
    QTest::addColumn<QByteArray>("left");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("a line cut off at the end")
        << QByteArray("{\"n\": 0}\n{\"n\": 1, \"cu") << QStringList { "{\"n\": 0}" };
    QTest::newRow("blank and foreign lines")
        << QByteArray("        \n\nnot a sample\n{\"n\": 0}\n") << QStringList { "{\"n\": 0}" };
    // The zeros form one line of 5000 NUL bytes, which is passed over like a blank one.
    QTest::newRow("zeros where the start was given back") << QByteArray(5000, '\0') + "\n{\"n\": 0}\n"
                                                          << QStringList { "{\"n\": 0}" };
    // It opens and closes with braces as a sample does, but is 100,002 characters long. Skipping
    // it must not lose the sample on the next line.
    QTest::newRow("a line too long to be a sample") << "{" + QByteArray(100000, 'x') + "}\n{\"n\": 0}\n"
                                                    << QStringList { "{\"n\": 0}" };
}

void TstCtlSpool::onlyWholeSamplesSent()
{
    QFETCH(QByteArray, left);
    QFETCH(QStringList, sent);
    QTemporaryDir dir;
    const QString path = dir.filePath("s.jsonl");
    // The valid first line makes open() take the file as its own, so the test reaches the handling
    // of the lines after it.
    QVERIFY(writeFile(path, Header + left));
    Spool spool;
    QVERIFY(!spool.open(path.toStdString(), 100, Destination, false));
    // Lines that are not whole samples neither make open() fail nor count in the size.
    QCOMPARE(spool.size(), sent.size());
    // The next sample starts a line of its own, never glued to a cut-off one.
    QVERIFY(!spool.append("{\"n\": 9}"));
    QCOMPARE(handOutAll(spool), sent + QStringList { "{\"n\": 9}" });
}

void TstCtlSpool::shortWriteLeavesNoPartLine()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.jsonl");
    Spool spool;
    QVERIFY(!spool.open(path.toStdString(), 100, Destination, false));
    QVERIFY(!spool.append(sample(0)));
    // The size with the first line and sample 0 in place, to which the file has to return after
    // the failed write.
    const qint64 before = QFile(path).size();
    // A file size limit just past the first line: the next write is cut short, as on a full disk.
    rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // A write past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with an error that append() can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Room for 5 of the 23 bytes that sample 1 takes with its newline. Only the soft limit is
    // lowered, so it can be raised again without privileges.
    small.rlim_cur = static_cast<rlim_t>(before + 5);
    setrlimit(RLIMIT_FSIZE, &small);
    const auto error = spool.append(sample(1));
    // The limit holds for the whole process and a failing QVERIFY returns at once, so limit and
    // signal handler are put back before the first check.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(error);
    QVERIFY2(error->find("cannot write the spool") != std::string::npos, error->c_str());
    // The bytes that did fit have been cut off again.
    QCOMPARE(QFile(path).size(), before);
    // The spool stays usable after the error: sample 2 follows sample 0 directly, and sample 1 is
    // not in the file.
    QVERIFY(!spool.append(sample(2)));
    QCOMPARE(readFile(path), Header + QByteArray::fromStdString(sample(0) + "\n" + sample(2) + "\n"));
}

void TstCtlSpool::refusesWhatIsNotItsFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("a symbolic link") << "link"
                                     << "is a symbolic link, which is never followed: give --mqtt-spool ";
    QTest::newRow("a FIFO") << "fifo"
                            << "is not a regular file";
    QTest::newRow("a folder") << "dir"
                              << "cannot open the spool";
    QTest::newRow("the spool of another watch") << "locked"
                                                << "is in use by another watch";
}

void TstCtlSpool::refusesWhatIsNotItsFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath("s.jsonl");
    const QString target = dir.filePath("victim");
    // Declared outside the branches so that the lock it takes in the last one is still held when
    // the second Spool tries the file.
    Spool other;
    if (kind == "link") {
        QFile(target).open(QIODevice::WriteOnly);
        QVERIFY(QFile::link(target, path));
        // The message ends by naming the link's target, whose path in the temporary folder is
        // known only now.
        message += target;
    } else if (kind == "fifo") {
        // No process has the other end, so an open that waited for one would never return here.
        QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    } else if (kind == "dir") {
        QVERIFY(QDir().mkdir(path));
    } else {
        // The holder lives in this same process, so the lock has to tell two Spools apart even
        // there; POSIX record locks, which belong to a process, would not.
        QVERIFY(!other.open(path.toStdString(), 100, Destination, false));
    }
    Spool spool;
    const auto error = spool.open(path.toStdString(), 100, Destination, false);
    QVERIFY(error);
    QVERIFY2(QString::fromStdString(error->message).contains(message), error->message.c_str());
    // Had the spool followed the link, its first line would now be in the target.
    if (kind == "link")
        QCOMPARE(QFile(target).size(), 0);
}

void TstCtlSpool::aFileThatIsNotASpoolIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    const QByteArray samples = QByteArray::fromStdString(sample(0) + "\n" + sample(1) + "\n");
    QByteArray log = QByteArray(vt58::record::csv::Header.data(), vt58::record::csv::Header.size()) + "\n";
    // The 300 rows make about 19 kB, all of which must still be there after the refusal.
    for (int i = 0; i < 300; ++i)
        log += "2027-01-01T00:00:00.000+00:00,COM1,1,14972,20.1,20.2,31.0,ok,12\n";
    QTest::newRow("a watch log") << log << "is a watch log (CSV)";
    QTest::newRow("notes") << QByteArray("call the plant\n{\"address\": 1}\n")
                           << "holds 'call the plant', which is not a spool";
    // The same kind of content is accepted when open() is told to expect bare samples, as the last
    // row of earlierSpoolsAreTakenOn shows.
    QTest::newRow("a watch's JSON output")
        << samples << "holds samples without a spool's first line, as a watch's JSON output does";
    QTest::newRow("the spool of another destination")
        << QByteArray::fromStdString(Spool::headerOf("mqtt://127.0.0.1:1884 plant/line4") + "\n") + samples
        << "holds samples for mqtt://127.0.0.1:1884 plant/line4, not for " + QString::fromStdString(Destination);
    // This destination is the beginning of the real one, "plant" against "plant/line3", so a
    // comparison by prefix would let it through.
    QTest::newRow("the same broker under another prefix")
        << QByteArray::fromStdString(Spool::headerOf("mqtt://127.0.0.1:1883 plant") + "\n") + samples
        << "holds samples for mqtt://127.0.0.1:1883 plant, not for";
}

void TstCtlSpool::aFileThatIsNotASpoolIsLeftAlone()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath("s.jsonl");
    QVERIFY(writeFile(path, file));
    Spool spool;
    const auto error = spool.open(path.toStdString(), 100, Destination, false);
    QVERIFY(error);
    QCOMPARE(error->exitCode, 2);
    QVERIFY2(QString::fromStdString(error->message).contains(message), error->message.c_str());
    // Compared byte for byte: the refusal has to come before anything is written, cut or blanked.
    QCOMPARE(readFile(path), file);
}

void TstCtlSpool::earlierSpoolsAreTakenOn_data()
{
    QTest::addColumn<QByteArray>("file");
    // Goes to open() as its last argument; true lets a file that starts with samples and has no
    // first line of a spool be taken on.
    QTest::addColumn<bool>("bare");
    QTest::addColumn<QStringList>("sent");
    const QString s1 = QString::fromStdString(sample(1));
    const QString s2 = QString::fromStdString(sample(2));
    const QByteArray two = QByteArray::fromStdString(sample(1) + "\n" + sample(2) + "\n");
    QTest::newRow("an empty file") << QByteArray() << false << QStringList {};
    // The first line is 22 spaces, as long as sample 0. Being blank and not a sample, it is
    // accepted without the bare flag.
    QTest::newRow("lines blanked once acknowledged")
        << QByteArray::fromStdString(std::string(sample(0).size(), ' ') + "\n") + two << false
        << QStringList { s1, s2 };
    QTest::newRow("a start given back to the disk")
        << QByteArray(300, '\0') + "   \n" + two << false << QStringList { s1, s2 };
    QTest::newRow("samples alone in vt58ctl's own folder") << two << true << QStringList { s1, s2 };
}

void TstCtlSpool::earlierSpoolsAreTakenOn()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, bare);
    QFETCH(QStringList, sent);
    QTemporaryDir dir;
    const QString path = dir.filePath("s.jsonl");
    QVERIFY(writeFile(path, file));
    {
        Spool spool;
        QVERIFY(!spool.open(path.toStdString(), 100, Destination, bare));
        // An empty file has nothing to take over, so it counts as a new spool and not as an
        // adopted one.
        QCOMPARE(spool.adopted(), !file.isEmpty());
        QCOMPARE(spool.size(), sent.size());
    }
    // From then on it names its destination, and holds what waits.
    QVERIFY(readFile(path).startsWith(Header));
    Spool spool;
    // Opened without the bare flag even in the row that needed it before: the first line written
    // by the earlier open is now enough.
    QVERIFY(!spool.open(path.toStdString(), 100, Destination, false));
    QVERIFY(!spool.adopted());
    QCOMPARE(handOutAll(spool), sent);
}

void TstCtlSpool::aSpoolThatNeverEmptiesStaysSmall()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.jsonl");
    Spool spool;
    QVERIFY(!spool.open(path.toStdString(), 1000, Destination, false));
    // One sample always in flight, as with a broker slower than the interval: the spool is
    // never empty, while 4 MB of samples pass through it.
    const std::string padding(300, 'x');
    std::optional<Spool::Entry> inFlight;
    qint64 largest = 0;
    for (int i = 0; i < 12000; ++i) {
        // Appended before the previous sample is acknowledged, so at least one is always waiting
        // and the cut back to the first line alone, done when a spool empties, cannot be what
        // keeps the file small.
        QVERIFY(!spool.append("{\"address\": 1, \"n\": " + std::to_string(i) + ", \"p\": \"" + padding + "\"}"));
        if (inFlight)
            spool.acknowledge(inFlight->seq);
        inFlight = spool.next();
        QVERIFY(inFlight);
        // Measured in every round, since the size at the end would not show a peak in between.
        largest = std::max(largest, QFile(path).size());
    }
    // The bound is about half of what passes through, so the file must have given up its sent
    // samples while others were waiting.
    QVERIFY2(largest < 2 * 1024 * 1024, qPrintable(QString::number(largest)));
    QCOMPARE(spool.size(), 1);
    // The file that took the spool's place is still locked against a second watch.
    Spool second;
    const auto error = second.open(path.toStdString(), 1000, Destination, false);
    QVERIFY(error);
    QVERIFY2(error->message.find("in use by another watch") != std::string::npos, error->message.c_str());
    spool.acknowledge(inFlight->seq);
    QCOMPARE(readFile(path), Header);
    // Hidden entries are listed too, so a temporary file left from replacing the spool would show
    // up here.
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { "s.jsonl" });
}

QTEST_GUILESS_MAIN(TstCtlSpool)
#include "tst_ctl_spool.moc"
