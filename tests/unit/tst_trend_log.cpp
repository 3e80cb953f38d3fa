// The trend's CSV log as it is written (whole rows, refused files) and as it is followed.

#include "CsvLog.h"
#include "LogFollower.h"

#include "record/SampleCsv.h"

#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vt58;
using namespace vt58::trend;

namespace {
// Writes CSV logs with CsvLog and reads them with LogFollower, on real files in a temporary folder
// that is removed after each test. sample() makes rows that differ by k, and their CSV text serves
// both as the writer's expected output and as the follower's input. The writer tests compare whole
// file contents, so a stray or missing byte shows. The follower tests change the file between
// calls to readMore() and check the counts it returns and the values in the SampleStore. Sample k
// lies k seconds after the first and reads 20.0 + k/10 degrees.
record::Sample sample(int k)
{
    record::Sample s;
    s.timeMs = 1798715227000 + k * 1000;
    s.port = "COM1";
    s.address = 1;
    s.ch1 = s.ch2 = s.module = record::Reading::fromRaw(static_cast<std::int16_t>(200 + k));
    return s;
}

std::string slurp(const QString& path)
{
    std::ifstream in(path.toStdString());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before the next call reads it. Nothing is added to the text, which lets a test leave a line
// unfinished.
void append(const QString& path, const std::string& text)
{
    std::ofstream(path.toStdString(), std::ios::app) << text;
}

std::string header()
{
    return std::string(record::csv::Header) + "\n";
}
} // namespace

class TstTrendLog : public QObject {
    Q_OBJECT
private slots:
    void rowsAppendedWhole();
    void aRowThatDoesNotFitIsTakenBack();
    void refusedFiles_data();
    void refusedFiles();
    void oneWriterAtATime();
    void followerTakesWholeLinesOnly();
    void followerStartsAgainWhenTheFileIsCut();
    void followerRefuses_data();
    void followerRefuses();
    void followerSkipsImpossibleAddresses();
};

// The inner blocks destroy each CsvLog before the file is touched again, as the end of a program
// run would. The cut row is kept and only gets its missing line end; without that, the next row
// would be joined to it.
void TstTrendLog::rowsAppendedWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    {
        CsvLog log;
        QCOMPARE(log.open(path.toStdString()), std::nullopt);
        QVERIFY(log.append(sample(0)));
    }
    // A row cut short by a crash: the next run ends it before appending its own.
    append(path, "2026-12-31T11:07:08.000+00:00,COM1,1,,20");
    {
        CsvLog log;
        QCOMPARE(log.open(path.toStdString()), std::nullopt);
        QVERIFY(log.append(sample(2)));
    }
    QCOMPARE(slurp(path),
        header() + record::csv::row(sample(0)) + "\n" + "2026-12-31T11:07:08.000+00:00,COM1,1,,20\n"
            + record::csv::row(sample(2)) + "\n");
}

void TstTrendLog::aRowThatDoesNotFitIsTakenBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    CsvLog log;
    QCOMPARE(log.open(path.toStdString()), std::nullopt);
    QVERIFY(log.append(sample(0)));
    const std::string before = slurp(path);
    // A file size limit a few bytes past the end: the next row is cut short, as on a full disk.
    rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process. When it is ignored, the write past the limit fails with
    // an error that append() can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again without privileges. Five more
    // bytes fit, which is less than a row, so part of it may reach the disk before the write
    // fails.
    small.rlim_cur = static_cast<rlim_t>(before.size() + 5);
    setrlimit(RLIMIT_FSIZE, &small);
    const bool appended = log.append(sample(1));
    // The limit and the signal handler are put back before the checks, because a failed QVERIFY
    // leaves the function at once and would keep both in place for the rest of the run.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(!appended);
    QCOMPARE(slurp(path), before);
    // The failed row must leave the log usable: the next one goes directly after the last whole
    // row.
    QVERIFY(log.append(sample(2)));
    QCOMPARE(slurp(path), before + record::csv::row(sample(2)) + "\n");
}

void TstTrendLog::refusedFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("another layout, both headers named") << "header"
                                                        << "has the header 'time,ch1.raw,ch1.temp', not 'time,port,";
    QTest::newRow("a link") << "link"
                            << "cannot write";
    QTest::newRow("a folder") << "dir"
                              << "cannot write";
    QTest::newRow("a pipe") << "fifo"
                            << "is not a regular file";
}

// Puts the named kind of object at the path and expects open() to refuse it. The link points to a
// file that does not exist, so following it while opening for writing would create the target; the
// last check rules that out.
void TstTrendLog::refusedFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    const QString target = dir.filePath("target.csv");
    if (kind == "header")
        append(path, "time,ch1.raw,ch1.temp\n1,2,3\n");
    else if (kind == "link")
        QVERIFY(QFile::link(target, path));
    else if (kind == "dir")
        QVERIFY(QDir().mkpath(path));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    CsvLog log;
    const auto error = log.open(path.toStdString());
    QVERIFY(error);
    QVERIFY2(error->find(message.toStdString()) != std::string::npos, error->c_str());
    QVERIFY(!log.isOpen());
    QVERIFY(!QFile::exists(target));
}

// The second open() is refused even within one process, so the lock belongs to the open log and
// not to the program. The same object can be used again once the first is closed.
void TstTrendLog::oneWriterAtATime()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("log.csv").toStdString();
    CsvLog first, second;
    QCOMPARE(first.open(path), std::nullopt);
    const auto error = second.open(path);
    QVERIFY(error && error->find("another program") != std::string::npos);
    first.close();
    QCOMPARE(second.open(path), std::nullopt);
}

void TstTrendLog::followerTakesWholeLinesOnly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    append(path, header() + record::csv::row(sample(0)) + "\n");
    LogFollower f;
    SampleStore store;
    QCOMPARE(f.open(path.toStdString()), std::nullopt);
    QCOMPARE(f.readMore(store).rows, std::size_t(1));
    const std::string row = record::csv::row(sample(1));
    // The first 25 characters have no line end, so they must be held back and counted neither as a
    // row nor as skipped. The rest of the line then completes the row.
    append(path, row.substr(0, 25));
    QCOMPARE(f.readMore(store).rows, std::size_t(0));
    append(path, row.substr(25) + "\nnot a row\n");
    const auto p = f.readMore(store);
    QCOMPARE(p.rows, std::size_t(1));
    QCOMPARE(p.skipped, std::size_t(1));
    QCOMPARE(store.tracks()[0]->size(), std::size_t(2));
    // Sample 1 has the raw value 201, which is 20.1 degrees.
    QCOMPARE(store.tracks()[0]->value(Ch1, 1), 20.1f);
}

void TstTrendLog::followerStartsAgainWhenTheFileIsCut()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    append(path, header() + record::csv::row(sample(0)) + "\n" + record::csv::row(sample(1)) + "\n");
    LogFollower f;
    SampleStore store;
    QCOMPARE(f.open(path.toStdString()), std::nullopt);
    QCOMPARE(f.readMore(store).rows, std::size_t(2));
    // The new content, one row instead of two, is shorter than what was already read. That tells
    // the follower to drop its points and read from the start.
    std::ofstream(path.toStdString(), std::ios::trunc) << header() << record::csv::row(sample(5)) << "\n";
    const auto p = f.readMore(store);
    QVERIFY(p.restarted);
    QCOMPARE(p.rows, std::size_t(1));
    // The one remaining row gives three points: channel 1, channel 2 and the module temperature.
    // Points kept from before the cut would raise the number.
    QCOMPARE(store.points(), std::size_t(3));
    QCOMPARE(store.tracks()[0]->value(Ch1, 0), 20.5f);
}

// An empty make leaves the path without a file, "dir" and "fifo" create those objects, and other
// text becomes the header line of a file. The column missing is the first column the follower
// should report as absent.
void TstTrendLog::followerRefuses_data()
{
    QTest::addColumn<QString>("make"); // what stands at the name
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("missing");
    QTest::addColumn<bool>("report");
    using K = LogProblem::Kind;
    QTest::newRow("missing") << "" << int(K::CannotOpen) << "" << false;
    QTest::newRow("folder") << "dir" << int(K::NotAFile) << "" << false;
    // Opening a FIFO for reading normally blocks until a writer appears. There is none here, so a
    // follower that waited would hang the test.
    QTest::newRow("FIFO, never waited on") << "fifo" << int(K::NotAFile) << "" << false;
    QTest::newRow("no time column") << "a,b,c" << int(K::NoHeader) << "" << false;
    QTest::newRow("an apply report") << "time,port,id,address.old,address.new,result,reason" << int(K::NotAWatchLog)
                                     << "address" << true;
    QTest::newRow("times without values") << "time,port,address,status" << int(K::NotAWatchLog) << "ch1.temp" << false;
}

void TstTrendLog::followerRefuses()
{
    QFETCH(QString, make);
    QFETCH(int, kind);
    QFETCH(QString, missing);
    QFETCH(bool, report);
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    if (make == "dir")
        QVERIFY(QDir().mkdir(path));
    else if (make == "fifo")
        QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    else if (!make.isEmpty())
        append(path, make.toStdString() + "\n" + "2026-12-31T11:07:07.123+01:00,COM1,1,ok\n");
    LogFollower f;
    SampleStore store;
    // The refusal may come from open() or, when the file opens but its header is wrong, from the
    // first readMore(). Either is accepted.
    auto problem = f.open(path.toStdString());
    if (!problem)
        problem = f.readMore(store).error;
    QVERIFY(problem);
    QCOMPARE(int(problem->kind), kind);
    QCOMPARE(QString::fromStdString(problem->missing.empty() ? "" : problem->missing.front()), missing);
    QCOMPARE(problem->applyReport, report);
    if (make == "fifo")
        QCOMPARE(int(problem->what), int(LogProblem::What::Fifo));
    QCOMPARE(store.points(), std::size_t(0));
}

void TstTrendLog::followerSkipsImpossibleAddresses()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    std::string text = header();
    // Addresses 0, 1 and 247 are kept and the other four skipped. The range has to be checked
    // before the number is narrowed: 65536 would become 0 in 16 bits, and 1000000 would become 64
    // in 8 bits, both acceptable addresses.
    for (int address : { 0, 1, 247, 248, -1, 65536, 1000000 }) {
        record::Sample s = sample(1);
        s.address = address;
        text += record::csv::row(s) + "\n";
    }
    append(path, text);
    LogFollower f;
    SampleStore store;
    QCOMPARE(f.open(path.toStdString()), std::nullopt);
    const auto p = f.readMore(store);
    QCOMPARE(p.rows, std::size_t(3));
    QCOMPARE(p.skipped, std::size_t(4));
    QCOMPARE(store.tracks().size(), std::size_t(3));
    // The third track belongs to 247, so 0 and 1 have tracks of their own and no skipped row
    // created one.
    QCOMPARE(store.tracks()[2]->address(), 247);
}

QTEST_APPLESS_MAIN(TstTrendLog)
#include "tst_trend_log.moc"
