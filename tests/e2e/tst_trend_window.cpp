// vt58-trend's window against the real simulator, offscreen: samples arrive and reach the log
// row by row, a lost port makes a marked gap and a replug resumes, a busy port names its
// holder, a log under review is followed as it grows, and the chart exports.

#include "CtlProcess.h"
#include "Files.h"
#include "PrivateEnv.h"
#include "SimProcess.h"

#include "TrendLanguage.h"
#include "TrendWindow.h"

#include "host/qt/QtSettings.h"
#include "record/SampleCsv.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vt58;
using vt58::test::linesOf;
using vt58::test::PrivateEnv;
using vt58::test::SimProcess;

namespace {

// A private port map, settings and data folder, and a simulator on COM1 of that map.
struct Bench {
    explicit Bench(const QStringList& simArgs)
        : sim(QStringList { "--com", "1", "--quiet" } + simArgs, env.ports())
    {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
    }
    QString file(const QString& name) const { return data.filePath(name); }
    PrivateEnv env;
    QTemporaryDir data;
    SimProcess sim;
    host::qt::QtSettings settings;
};

trend::TrendOptions polling(const QString& csv, std::vector<int> addresses = { 1 })
{
    trend::TrendOptions o;
    o.port = "COM1";
    o.addresses = std::move(addresses);
    o.intervalMs = 150;
    o.csv = csv.toStdString();
    return o;
}

std::size_t rows(const trend::SampleStore& store, std::size_t track)
{
    return store.tracks().size() > track ? store.tracks()[track]->size() : 0;
}

bool hasSpan(const trend::Track& t, int channel, trend::Mark mark, bool closed)
{
    for (const auto& s : t.spans(channel))
        if (s.mark == mark && (!closed || !s.ongoing))
            return true;
    return false;
}

// Rows with a value after the last span of the module's own marks.
std::size_t valuesAfterGap(const trend::Track& t)
{
    const auto& spans = t.spans(trend::ModuleTemp);
    if (spans.empty())
        return 0;
    std::size_t n = 0;
    for (std::size_t i = t.lowerBound(spans.back().to); i < t.size(); ++i)
        n += !std::isnan(t.value(trend::Ch1, i));
    return n;
}

// Row k of a log: a sample a second of the module at address on COM1.
std::string logRow(int address, int k, std::int16_t ch1, std::int16_t ch2, std::int16_t module)
{
    record::Sample s;
    s.timeMs = 1798715227000 + std::int64_t(k) * 1000;
    s.port = "COM1";
    s.address = address;
    s.ch1 = record::Reading::fromRaw(ch1);
    s.ch2 = record::Reading::fromRaw(ch2);
    s.module = record::Reading::fromRaw(module);
    return record::csv::row(s);
}

// A log of the rows given, in a folder that lives as long as the object.
struct LogFile {
    explicit LogFile(const std::vector<std::string>& rows, const QString& name = "log.csv")
        : path(dir.filePath(name))
    {
        std::ofstream out(path.toStdString());
        out << record::csv::Header << "\n";
        for (const auto& r : rows)
            out << r << "\n";
    }
    QTemporaryDir dir;
    QString path;
};

std::vector<std::string> modulesRows(int modules, int count)
{
    std::vector<std::string> out;
    for (int k = 0; k < count; ++k)
        for (int m = 1; m <= modules; ++m)
            out.push_back(logRow(m, k, static_cast<std::int16_t>(250 + m), 260, 310));
    return out;
}

QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Drains a FIFO from a thread once `after` has passed, so that a writer that opened it
// would be let go (and the test fail) rather than hang.
struct FifoDrain {
    FifoDrain(const QString& path, std::chrono::milliseconds after)
        : thread([this, p = path.toStdString(), after] {
            std::unique_lock lock(mutex);
            if (wake.wait_for(lock, after, [this] { return done; }))
                return;
            const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
            char buf[4096];
            while (!done) {
                lock.unlock();
                if (::read(fd, buf, sizeof buf) <= 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                lock.lock();
            }
            ::close(fd);
        })
    {
    }
    ~FifoDrain()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        wake.notify_all();
        thread.join();
    }
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;
};

} // namespace

class TstTrendWindow : public QObject {
    Q_OBJECT
private slots:
    void samplesReachChartAndLogRowByRow();
    void pollsThroughAServerBesideOtherClients();
    void openSensorIsAMarkedGap();
    void lostPortMakesAGapAndReplugResumes();
    void busyPortNamesItsHolder();
    void portTroubleInTheWindowsWords_data();
    void portTroubleInTheWindowsWords();
    void logUnderReviewIsFollowed();
    void refusesALogOfAnotherLayout();
    void refusesACsvThatIsNotAWatchLog();
    void logOfManyModulesOpensQuickly();
    void legendAndExports();
    void eachExportedChartHasItsOwnLegend();
    void exportsWriteRegularFilesOnly();
    void exportDialogAsksOfTheNameWithItsSuffix();
    void exportFromTheCommandLine();
    void aSilentModulesBandCoversOnlyItsOwnSeries();
    void lastTimeLabelIsWhole();
    void keysZoomAndPan();
    void cursorShowsAFailedSamplesError();
    void settingsRemembered();
    void englishOnRequest();
};

void TstTrendWindow::samplesReachChartAndLogRowByRow()
{
    Bench b({ "--modules", "1:14972,2:4242" });
    QVERIFY2(b.sim.started(), qPrintable(b.sim.error()));
    const QString csv = b.file("log.csv");
    trend::TrendWindow w(b.settings, polling(csv, { 1, 2 }));
    w.show();
    QVERIFY(w.startPolling());
    QTRY_VERIFY_WITH_TIMEOUT(rows(w.store(), 0) >= 4 && rows(w.store(), 1) >= 4, 10000);
    w.stopPolling();

    QCOMPARE(w.store().tracks()[0]->id(), std::optional<std::uint32_t>(14972));
    QCOMPARE(w.store().tracks()[1]->id(), std::optional<std::uint32_t>(4242));
    QCOMPARE(w.store().tracks()[0]->value(trend::Ch1, 0), 25.3f);
    // Every sample in the store is a whole row of the log, in the order taken.
    const QStringList log = linesOf(csv);
    QCOMPARE(log.value(0), QString::fromUtf8(record::csv::Header.data(), qsizetype(record::csv::Header.size())));
    QCOMPARE(std::size_t(log.size() - 1), rows(w.store(), 0) + rows(w.store(), 1));
    QVERIFY2(log.value(1).contains(",COM1,1,14972,25.3,26.5,31.0,253,265,310,ok,"), qPrintable(log.value(1)));
    QVERIFY2(log.value(2).contains(",COM1,2,4242,"), qPrintable(log.value(2)));
    // One chart per module, each of its three series.
    QCOMPARE(w.charts().size(), std::size_t(2));
    w.setPerModule(false);
    QCOMPARE(w.charts().size(), std::size_t(1));
    QCOMPARE(w.charts()[0]->members().size(), std::size_t(6));
}

void TstTrendWindow::pollsThroughAServerBesideOtherClients()
{
    Bench b({});
    QVERIFY2(b.sim.started(), qPrintable(b.sim.error()));
    test::CtlChild serve(
        { "serve", "--port", "COM1", "--listen", "tcp://127.0.0.1:0", "--listen", "modbus-tcp://127.0.0.1:0" });
    QVERIFY2(serve.waitFor("serving", true), qPrintable(serve.err()));
    const QStringList urls = serve.out().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(urls.size(), 2);
    trend::TrendOptions o = polling(b.file("log.csv"));
    o.port = urls[0].toStdString();
    trend::TrendWindow w(b.settings, o);
    QVERIFY(w.startPolling());
    // Another program reads the same module meanwhile, through the other listener.
    const test::CtlRun other = test::runCtl({ "read", "id", "--port", urls[1] });
    QCOMPARE(other.code, 0);
    QVERIFY(other.out.contains("14972"));
    QTRY_VERIFY_WITH_TIMEOUT(rows(w.store(), 0) >= 3, 10000);
    w.stopPolling();
    QCOMPARE(w.store().tracks()[0]->value(trend::Ch1, 0), 25.3f);
    const QStringList log = linesOf(b.file("log.csv"));
    QVERIFY2(
        log.value(1).contains("," + urls[0] + ",1,14972,25.3,26.5,31.0,253,265,310,ok,"), qPrintable(log.value(1)));
}

void TstTrendWindow::openSensorIsAMarkedGap()
{
    Bench b({});
    QVERIFY2(b.sim.started(), qPrintable(b.sim.error()));
    trend::TrendWindow w(b.settings, polling(b.file("log.csv")));
    QVERIFY(w.startPolling());
    QTRY_VERIFY_WITH_TIMEOUT(rows(w.store(), 0) >= 2, 10000);
    QVERIFY(b.sim.command("set ch2 open").startsWith("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(hasSpan(*w.store().tracks()[0], trend::Ch2, trend::Mark::Open, false), 10000);
    QVERIFY(b.sim.command("set ch2 30").startsWith("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(hasSpan(*w.store().tracks()[0], trend::Ch2, trend::Mark::Open, true), 10000);
    w.stopPolling();
    const auto& t = *w.store().tracks()[0];
    QVERIFY(t.spans(trend::Ch1).empty());
    QVERIFY(linesOf(b.file("log.csv")).filter(",open,").size() >= 1);
}

void TstTrendWindow::lostPortMakesAGapAndReplugResumes()
{
    Bench b({});
    QVERIFY2(b.sim.started(), qPrintable(b.sim.error()));
    trend::TrendWindow w(b.settings, polling(b.file("log.csv")));
    QSignalSpy events(&w, &trend::TrendWindow::lineEvent);
    QVERIFY(w.startPolling());
    QTRY_VERIFY_WITH_TIMEOUT(rows(w.store(), 0) >= 2, 10000);
    QVERIFY(b.sim.command("unplug").startsWith("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(hasSpan(*w.store().tracks()[0], trend::ModuleTemp, trend::Mark::PortLost, false), 10000);
    QVERIFY(w.statusText().contains("端口丢失"));
    // In the window's language, the line layer's own words left out.
    QVERIFY2(w.statusText().contains("COM1 已断开") && !w.statusText().contains("hung up"), qPrintable(w.statusText()));
    // Still a sample per slot while the port is gone.
    const std::size_t lostAt = rows(w.store(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(rows(w.store(), 0) >= lostAt + 3, 10000);
    QVERIFY(b.sim.command("plug").startsWith("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(valuesAfterGap(*w.store().tracks()[0]) >= 2, 10000);
    QVERIFY2(w.statusText().contains("端口已恢复, 继续采集: COM1, 9600 bit/s, 无校验, 1 位停止位"),
        qPrintable(w.statusText()));
    w.stopPolling();
    QVERIFY(hasSpan(*w.store().tracks()[0], trend::ModuleTemp, trend::Mark::PortLost, true));
    QStringList kinds;
    for (const auto& e : events)
        kinds << QString::number(e.at(0).toInt());
    QCOMPARE(kinds.join(' ').left(5),
        QString("%1 %2 %3")
            .arg(int(trend::LineEvent::Opened))
            .arg(int(trend::LineEvent::Lost))
            .arg(int(trend::LineEvent::Back)));
    QVERIFY(linesOf(b.file("log.csv")).filter(",port lost,").size() >= 3);
}

void TstTrendWindow::busyPortNamesItsHolder()
{
    Bench b({});
    QVERIFY2(b.sim.started(), qPrintable(b.sim.error()));
    QProcess holder;
    holder.start(qEnvironmentVariable("VT58_CTL"), { "watch", "--port", "COM1", "--interval", "0.2" });
    QVERIFY(holder.waitForReadyRead(10000));
    trend::TrendWindow w(b.settings, polling(b.file("log.csv")));
    QSignalSpy events(&w, &trend::TrendWindow::lineEvent);
    QVERIFY(w.startPolling());
    QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), 10000);
    QCOMPARE(events.first().at(0).toInt(), int(trend::LineEvent::CannotOpen));
    const QString text = events.first().at(1).toString();
    QVERIFY2(text.contains("held by vt58ctl (PID " + QString::number(holder.processId())), qPrintable(text));
    QVERIFY2(w.statusText().contains("COM1 被 vt58ctl (进程 " + QString::number(holder.processId()) + ") 占用"),
        qPrintable(w.statusText()));
    QTRY_VERIFY_WITH_TIMEOUT(rows(w.store(), 0) >= 1, 10000);
    holder.terminate();
    QVERIFY(holder.waitForFinished(10000));
    // The port is free again: polling takes it within a second or so.
    QTRY_VERIFY_WITH_TIMEOUT(valuesAfterGap(*w.store().tracks()[0]) >= 1, 10000);
    w.stopPolling();
}

void TstTrendWindow::portTroubleInTheWindowsWords_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("said");
    QTest::newRow("not in the map") << "COM7"
                                    << "端口打不开, 每秒重试: COM7 不在端口表中";
    QTest::newRow("its device gone") << "COM8"
                                     << "端口打不开, 每秒重试: COM8 不存在";
    QTest::newRow("a network line refused") << "tcp://127.0.0.1:1"
                                            << "连接不上, 稍后重试: 127.0.0.1 拒绝连接";
}

void TstTrendWindow::portTroubleInTheWindowsWords()
{
    QFETCH(QString, port);
    QFETCH(QString, said);
    PrivateEnv env;
    QTemporaryDir data;
    QVERIFY(QFile::link(data.filePath("no-such-device"), env.ports() + "/COM8"));
    host::qt::QtSettings settings;
    trend::TrendOptions o = polling(data.filePath("log.csv"));
    o.port = port.toStdString();
    trend::TrendWindow w(settings, o);
    QVERIFY(w.startPolling());
    QTRY_VERIFY_WITH_TIMEOUT(w.statusText() == said, 10000);
    w.stopPolling();
}

void TstTrendWindow::logUnderReviewIsFollowed()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("oven.csv");
    std::ofstream out(path.toStdString());
    out << record::csv::Header << "\n";
    auto row = [](int k, std::int16_t raw) { return logRow(3, k, raw, raw, raw); };
    for (int k = 0; k < 100; ++k)
        out << row(k, static_cast<std::int16_t>(200 + k)) << "\n";
    out.flush();
    host::qt::QtSettings settings;
    trend::TrendWindow w(settings, {});
    QVERIFY(w.openLog(path));
    QCOMPARE(rows(w.store(), 0), std::size_t(100));
    QCOMPARE(w.store().tracks()[0]->address(), 3);
    out << row(100, -50) << "\n" << row(101, -2048) << "\n";
    out.flush();
    QTRY_COMPARE_WITH_TIMEOUT(rows(w.store(), 0), std::size_t(102), 5000);
    // The count in the status bar goes on with the log.
    QTRY_VERIFY2(w.statusText().contains("102 个样本"), qPrintable(w.statusText()));
    QCOMPARE(double(w.store().tracks()[0]->value(trend::Ch1, 100)), -5.0);
    QVERIFY(std::isnan(w.store().tracks()[0]->value(trend::Ch1, 101)));
    QVERIFY(w.view().follow());
    QVERIFY(w.view().to() > w.store().lastTime());
}

void TstTrendWindow::refusesALogOfAnotherLayout()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("other.csv");
    std::ofstream(path.toStdString()) << "a,b,c\n1,2,3\n";
    host::qt::QtSettings settings;
    trend::TrendWindow w(settings, {});
    QVERIFY(!w.openLog(path));
    QVERIFY(!w.openLog(dir.path()));
    QVERIFY(!w.openLog(dir.filePath("missing.csv")));
    QCOMPARE(w.store().points(), std::size_t(0));
    // Polling into a file of another layout is refused before the port is opened.
    trend::TrendOptions o = polling(path);
    trend::TrendWindow p(settings, o);
    QVERIFY(!p.startPolling());
    QVERIFY2(p.statusText().contains("a,b,c"), qPrintable(p.statusText()));
    // A FIFO or a link as the log to write: refused unopened, in the window's words.
    const QString fifo = dir.filePath("fifo.csv");
    QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    trend::TrendWindow f(settings, polling(fifo));
    QVERIFY(!f.startPolling());
    QVERIFY2(f.statusText().contains("不是普通文件 (而是FIFO)"), qPrintable(f.statusText()));
    QVERIFY(QFile::link(path, dir.filePath("link.csv")));
    trend::TrendWindow l(settings, polling(dir.filePath("link.csv")));
    QVERIFY(!l.startPolling());
    QVERIFY2(l.statusText().contains("符号链接"), qPrintable(l.statusText()));
}

// Resident memory of this process, in kB.
long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key)
        if (key == "VmRSS:" && status >> kb)
            return kb;
    return 0;
}

void TstTrendWindow::logOfManyModulesOpensQuickly()
{
    // Every address a line can have, one row each (about 20 KB), and rows no module can have.
    QTemporaryDir dir;
    const QString path = dir.filePath("plant.csv");
    std::ofstream out(path.toStdString());
    out << record::csv::Header << "\n";
    for (int a = 1; a <= 247; ++a)
        out << logRow(a, a, 250, 260, 310) << "\n";
    for (int a : { -1, 248, 1000, 65537 })
        out << logRow(a, 300, 250, 260, 310) << "\n";
    out.close();
    host::qt::QtSettings settings;
    trend::TrendWindow w(settings, {});
    w.resize(1000, 600);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const long before = residentKb();
    QElapsedTimer took;
    took.start();
    QVERIFY(w.openLog(path));
    // Shown and painted, and the figures beside the charts filled in, as the user sees it.
    w.repaint();
    auto* table = w.findChild<QTableWidget*>();
    QTRY_VERIFY_WITH_TIMEOUT(table->rowCount() == 3 * 247 && !table->item(3 * 247 - 1, 1)->text().isEmpty(), 60000);
    QCoreApplication::processEvents();
    const qint64 ms = took.elapsed();
    const long grew = residentKb() - before;
    qInfo("247 modules: %lld ms, %ld kB more", ms, grew);
    QCOMPARE(w.store().tracks().size(), std::size_t(247));
    QCOMPARE(w.store().tracks().back()->address(), 247);
    QVERIFY2(ms <= 1000, qPrintable(QString::number(ms)));
    QVERIFY2(grew < 40 * 1024, qPrintable(QString::number(grew)));
    // The samples' memory follows the samples: a few kB a module of one row.
    std::size_t bytes = 0;
    for (const auto& t : w.store().tracks())
        bytes += t->bytes();
    QVERIFY2(bytes <= 247 * 4096, qPrintable(QString::number(bytes)));
    // All 741 series in one chart: drawn as quickly.
    took.restart();
    w.setPerModule(false);
    w.repaint();
    QVERIFY2(took.elapsed() <= 1000, qPrintable(QString::number(took.elapsed())));
}

void TstTrendWindow::legendAndExports()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    std::ofstream out(path.toStdString());
    out << record::csv::Header << "\n";
    for (int k = 0; k < 600; ++k)
        out << logRow(1, k, static_cast<std::int16_t>(250 + k % 50),
            static_cast<std::int16_t>(k > 300 && k < 350 ? -2048 : 400), 310)
            << "\n";
    out.close();
    host::qt::QtSettings settings;
    trend::TrendWindow w(settings, {});
    w.resize(1000, 600);
    w.show();
    QVERIFY(w.openLog(path));
    auto* table = w.findChild<QTableWidget*>();
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 3);
    QTRY_COMPARE(table->item(0, 2)->text(), QString("25.0"));
    QCOMPARE(table->item(0, 3)->text(), QString("29.9"));

    QVERIFY(w.exportSvg(dir.filePath("all.svg")));
    QVERIFY(w.exportPng(dir.filePath("all.png")));
    const QImage png(dir.filePath("all.png"));
    QVERIFY(png.width() >= 800 && png.height() >= 400);
    // The legend in the picture names what is shown; a series hidden in the table is left out.
    table->item(1, 0)->setCheckState(Qt::Unchecked);
    QVERIFY(!w.series()[1].visible);
    QVERIFY(w.exportSvg(dir.filePath("hidden.svg")));
    QFile all(dir.filePath("all.svg")), hidden(dir.filePath("hidden.svg"));
    QVERIFY(all.open(QIODevice::ReadOnly) && hidden.open(QIODevice::ReadOnly));
    const QString a = QString::fromUtf8(all.readAll()), h = QString::fromUtf8(hidden.readAll());
    QVERIFY(a.startsWith("<?xml") && a.contains("<svg"));
    // The generator writes a text in runs of one script each.
    QVERIFY(a.contains(">CH2</text>"));
    QVERIFY(!h.contains(">CH2</text>"));
    QVERIFY(h.contains(">CH1</text>"));
}

void TstTrendWindow::refusesACsvThatIsNotAWatchLog()
{
    QTemporaryDir dir;
    host::qt::QtSettings settings;
    trend::TrendWindow w(settings, {});
    // vt58ctl apply's report has a time, but no address and no temperatures.
    const QString report = dir.filePath("apply-report.csv");
    std::ofstream(report.toStdString())
        << "time,port,id,address.old,address.new,ch1.type.old,ch1.type.new,result,reason\n"
        << "2026-12-31T11:07:07.123+01:00,COM1,14972,1,1,K,J,ok,\n";
    QVERIFY(!w.openLog(report));
    QCOMPARE(w.store().tracks().size(), std::size_t(0));
    QVERIFY2(w.statusText().contains("apply") && w.statusText().contains("address"), qPrintable(w.statusText()));
    // A FIFO where the log should be is refused without being opened: nothing waits for a writer.
    const QString fifo = dir.filePath("fifo.csv");
    QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QElapsedTimer took;
    took.start();
    {
        FifoDrain drain(fifo, std::chrono::seconds(3));
        QVERIFY(!w.openLog(fifo));
    }
    QVERIFY(took.elapsed() < 3000);
    QVERIFY2(w.statusText().contains("FIFO"), qPrintable(w.statusText()));
}

void TstTrendWindow::eachExportedChartHasItsOwnLegend()
{
    LogFile log(modulesRows(2, 60));
    host::qt::QtSettings settings;
    trend::TrendWindow w(settings, {});
    w.setPerModule(true);
    QVERIFY(w.openLog(log.path));
    QCOMPARE(w.charts().size(), std::size_t(2));
    const QString svg = log.dir.filePath("two.svg");
    QVERIFY(w.exportSvg(svg, QSize(900, 600)));
    // One legend per chart, each within its own half of the picture.
    const QString text = readAll(svg);
    QList<double> ys;
    for (const auto& m : QRegularExpression(R"re(\sy="([0-9.]+)"[^>]*\n?\s*>CH1</text>)re").globalMatch(text))
        ys << m.captured(1).toDouble();
    QCOMPARE(ys.size(), 2);
    QVERIFY2(ys[0] < 300 && ys[1] >= 300, qPrintable(QString("%1 %2").arg(ys[0]).arg(ys[1])));
    // The picture as PNG: the second chart's legend is drawn (its colour swatch) in its own half,
    // and not in the first chart's legend.
    const QString png = log.dir.filePath("two.png");
    QVERIFY(w.exportPng(png, QSize(900, 600)));
    const QImage image(png);
    QCOMPARE(image.size(), QSize(900, 600));
    auto swatchRows = [&](int from, int to) {
        int n = 0;
        for (int y = from; y < to; ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixel(x, y) == w.series()[3].color.rgb();
        return n;
    };
    QCOMPARE(swatchRows(0, 30), 0);
    QVERIFY(swatchRows(300, 330) >= 50);
}

void TstTrendWindow::exportsWriteRegularFilesOnly()
{
    LogFile log(modulesRows(1, 30));
    host::qt::QtSettings settings;
    trend::TrendWindow w(settings, {});
    QVERIFY(w.openLog(log.path));
    // A link at the name: refused, and what it points at is left alone.
    const QString victim = log.dir.filePath("victim.txt");
    std::ofstream(victim.toStdString()) << "keep me\n";
    const QString link = log.dir.filePath("chart.png");
    QVERIFY(QFile::link(victim, link));
    QVERIFY(!w.exportPng(link));
    QCOMPARE(readAll(victim), QString("keep me\n"));
    QVERIFY2(w.statusText().contains(victim), qPrintable(w.statusText()));
    // A FIFO: refused at once, never opened.
    const QString fifo = log.dir.filePath("fifo.svg");
    QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QElapsedTimer took;
    took.start();
    {
        FifoDrain drain(fifo, std::chrono::seconds(3));
        QVERIFY(!w.exportSvg(fifo));
    }
    QVERIFY(took.elapsed() < 3000);
    QVERIFY2(w.statusText().contains("FIFO"), qPrintable(w.statusText()));
    // A file already there is replaced by a new one, whole; nothing else is left in the folder.
    const QString old = log.dir.filePath("old.png");
    std::ofstream(old.toStdString()) << "old";
    QVERIFY(QFile::setPermissions(old, QFile::ReadOwner | QFile::WriteOwner));
    struct stat before { };
    QCOMPARE(::stat(old.toLocal8Bit().constData(), &before), 0);
    QVERIFY(w.exportPng(old));
    struct stat after { };
    QCOMPARE(::stat(old.toLocal8Bit().constData(), &after), 0);
    QVERIFY(after.st_ino != before.st_ino);
    QCOMPARE(after.st_mode & 0777, mode_t(0600));
    QVERIFY(!QImage(old).isNull());
    const QStringList left
        = QDir(log.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QVERIFY2(left.size() == 5, qPrintable(left.join(' ')));
}

void TstTrendWindow::exportDialogAsksOfTheNameWithItsSuffix()
{
    LogFile log(modulesRows(1, 30), "oven.csv");
    host::qt::QtSettings settings;
    trend::TrendWindow w(settings, {});
    w.show();
    QVERIFY(w.openLog(log.path));
    QCOMPARE(w.suggestedExportName(false), log.dir.filePath("oven.png"));
    QCOMPARE(trend::TrendWindow::withSuffix("a/b", true), QString("a/b.svg"));
    QCOMPARE(trend::TrendWindow::withSuffix("a/b.PNG", false), QString("a/b.PNG"));
    QAction* exportPng = nullptr;
    for (auto* a : w.findChildren<QAction*>())
        if (a->text() == "导出 PNG")
            exportPng = a;
    QVERIFY(exportPng);

    // Types name into the dialog and accepts it; then answers a question, if one comes, with no.
    struct Run {
        QString offered;
        bool asked = false;
    };
    auto run = [&](const QString& name) {
        Run r;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* d = qobject_cast<QFileDialog*>(modal)) {
                auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
                QVERIFY(edit);
                r.offered = edit->text();
                edit->setText(name);
                static_cast<QDialog*>(d)->accept();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                r.asked = true;
                box->button(QMessageBox::No)->click();
            }
        });
        poll.start();
        exportPng->trigger();
        return r;
    };
    // The dialog offers a name: the log's, as a picture.
    const QString victim = log.dir.filePath("victim.txt");
    std::ofstream(victim.toStdString()) << "keep me\n";
    QVERIFY(QFile::link(victim, log.dir.filePath("picture.png")));
    const Run linked = run("picture");
    QCOMPARE(linked.offered, QString("oven.png"));
    // "picture" is picture.png, a link: refused without a question, the victim left alone.
    QVERIFY(!linked.asked);
    QCOMPARE(readAll(victim), QString("keep me\n"));
    QVERIFY2(w.statusText().contains("picture.png"), qPrintable(w.statusText()));
    // A file of that name with the suffix: asked about; no leaves it.
    std::ofstream(log.dir.filePath("mine.png").toStdString()) << "mine";
    const Run mine = run("mine");
    QVERIFY(mine.asked);
    QCOMPARE(readAll(log.dir.filePath("mine.png")), QString("mine"));
    // A new name is written with its suffix.
    QVERIFY(!run("fresh").asked);
    QVERIFY(!QImage(log.dir.filePath("fresh.png")).isNull());
}

void TstTrendWindow::exportFromTheCommandLine()
{
    LogFile log(modulesRows(2, 60));
    const QString trend = qEnvironmentVariable("VT58_TREND");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display at all: a script's picture needs none.
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("XDG_CONFIG_HOME", log.dir.path());
    p.setProcessEnvironment(env);
    const QString png = log.dir.filePath("report.png");
    p.start(trend, { log.path, "--export", png, "--size", "900x700" });
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QImage image(png);
    QCOMPARE(image.size(), QSize(900, 700));
    const QString svg = log.dir.filePath("report.svg");
    p.start(trend, { log.path, "--export", svg });
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(QRegularExpression(">CH1</text>").globalMatch(readAll(svg)).hasNext(), true);
    // What cannot be drawn says why and fails.
    p.start(trend, { log.dir.filePath("missing.csv"), "--export", png });
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains("missing.csv"));
    p.start(trend, { log.path, "--export", log.dir.filePath("report.jpg") });
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 2);
}

void TstTrendWindow::aSilentModulesBandCoversOnlyItsOwnSeries()
{
    // Module 1 steady at 25 °C; module 2 at 60 °C, silent in the middle third.
    std::vector<std::string> rows;
    for (int k = 0; k < 90; ++k) {
        rows.push_back(logRow(1, k, 250, 250, 250));
        if (k >= 30 && k < 60) {
            record::Sample s;
            s.timeMs = 1798715227000 + std::int64_t(k) * 1000 + 1;
            s.port = "COM1";
            s.address = 2;
            s.status = record::status::NoAnswer;
            rows.push_back(record::csv::row(s));
        } else {
            rows.push_back(logRow(2, k, 600, 600, 600));
        }
    }
    LogFile log(rows);
    host::qt::QtSettings settings;
    trend::TrendWindow w(settings, {});
    w.setPerModule(false);
    QVERIFY(w.openLog(log.path));
    QCOMPARE(w.charts().size(), std::size_t(1));
    trend::TrendChart& chart = *w.charts()[0];
    QImage image(900, 400, QImage::Format_RGB32);
    {
        QPainter p(&image);
        chart.render(p, image.rect());
    }
    // Find module 1's lines in the middle of the gap (all three at 25 °C, its module's drawn last).
    const int middle = image.width() / 2;
    int line = -1;
    for (int y = 0; y < image.height() && line < 0; ++y)
        if (image.pixel(middle, y) == w.series()[2].color.rgb())
            line = y;
    QVERIFY(line > 0);
    // Around it, over the gap, no band: white, or a grid line.
    for (int x = middle - 40; x <= middle + 40; x += 8)
        for (int dy : { -5, 5 }) {
            const QColor c = image.pixelColor(x, line + dy);
            QVERIFY2(c == Qt::white || c == QColor(225, 225, 225),
                qPrintable(QString("%1,%2: %3").arg(x).arg(line + dy).arg(c.name())));
        }
    // Module 2's band is there, around its own values above.
    int banded = 0;
    for (int y = 0; y < line - 10; ++y)
        banded += image.pixelColor(middle + 3, y) != Qt::white;
    QVERIFY(banded > 10);
}

void TstTrendWindow::lastTimeLabelIsWhole()
{
    // A view whose last tick falls a few pixels before the right edge of the plot.
    LogFile log(modulesRows(1, 120));
    host::qt::QtSettings settings;
    trend::TrendWindow w(settings, {});
    QVERIFY(w.openLog(log.path));
    trend::TrendChart& chart = *w.charts()[0];
    QImage image(800, 300, QImage::Format_RGB32);
    auto axisInk = [&](int x) {
        for (int y = image.height() - 20; y < image.height(); ++y)
            if (qGray(image.pixel(x, y)) < 160)
                return true;
        return false;
    };
    // Across many shifts of the view (a tenth of it each, against ticks of another step), a
    // label either stays clear of the right edge or is whole.
    bool sawLabelNearEdge = false;
    for (int shift = 0; shift < 30; ++shift) {
        QVERIFY(w.view().from() < w.view().to());
        {
            QPainter p(&image);
            chart.render(p, image.rect());
        }
        QVERIFY2(!axisInk(image.width() - 1), qPrintable(QString::number(shift)));
        for (int x = image.width() - 30; x < image.width() - 1; ++x)
            sawLabelNearEdge |= axisInk(x);
        QTest::keyClick(&chart, Qt::Key_Right);
    }
    QVERIFY(sawLabelNearEdge);
}

void TstTrendWindow::keysZoomAndPan()
{
    LogFile log(modulesRows(1, 600));
    host::qt::QtSettings settings;
    trend::TrendWindow w(settings, {});
    w.show();
    QVERIFY(w.openLog(log.path));
    trend::TrendChart* chart = w.charts()[0];
    // An opened log takes the keys at once.
    QCOMPARE(w.focusWidget(), chart);
    const std::int64_t span = w.view().to() - w.view().from();
    QTest::keyClick(chart, Qt::Key_Plus);
    QVERIFY(w.view().to() - w.view().from() < span);
    const std::int64_t zoomed = w.view().to() - w.view().from();
    QTest::keyClick(chart, Qt::Key_Minus);
    QVERIFY(w.view().to() - w.view().from() > zoomed);
    QTest::keyClick(chart, Qt::Key_Plus);
    QTest::keyClick(chart, Qt::Key_Plus);
    const std::int64_t from = w.view().from();
    QTest::keyClick(chart, Qt::Key_Left);
    QVERIFY(w.view().from() < from);
    QVERIFY(!w.view().follow());
    QTest::keyClick(chart, Qt::Key_Right);
    QCOMPARE(w.view().from(), from);
    QTest::keyClick(chart, Qt::Key_Home);
    QVERIFY(w.view().follow());
    QVERIFY(w.view().to() > w.store().lastTime());
    QAction* follow = nullptr;
    for (auto* a : w.findChildren<QAction*>())
        if (a->text() == "跟随")
            follow = a;
    QVERIFY(follow && follow->isChecked());
}

void TstTrendWindow::cursorShowsAFailedSamplesError()
{
    // Address 9 has no module: its samples fail, each with the line's reason.
    Bench b({});
    QVERIFY2(b.sim.started(), qPrintable(b.sim.error()));
    trend::TrendWindow w(b.settings, polling(b.file("log.csv"), { 9 }));
    QVERIFY(w.startPolling());
    QTRY_VERIFY_WITH_TIMEOUT(rows(w.store(), 0) >= 2, 10000);
    w.stopPolling();
    const trend::Track& t = *w.store().tracks()[0];
    const std::string error(t.error(0));
    QVERIFY(!error.empty());
    w.setPerModule(false);
    const QString text = w.charts()[0]->cursorText(t.time(0));
    QVERIFY2(text.contains("无应答") && text.contains(QString::fromStdString(error)), qPrintable(text));
}

void TstTrendWindow::settingsRemembered()
{
    Bench b({});
    QVERIFY2(b.sim.started(), qPrintable(b.sim.error()));
    trend::TrendOptions o = polling(b.file("log.csv"), { 1, 5, 6, 7 });
    o.line = master::PortSettings { 9600, 2, 1 };
    {
        trend::TrendWindow w(b.settings, o);
        QVERIFY(w.startPolling());
        w.stopPolling();
    }
    QVERIFY(b.settings.flush(std::chrono::seconds(5)));
    QVERIFY(QFile::exists(host::qt::QtSettings::filePath("vt58-trend")));
    // Read back from the file, not from the store's memory.
    host::qt::QtSettings fresh;
    trend::TrendWindow again(fresh, {});
    auto* address = again.findChild<QLineEdit*>();
    QVERIFY(address);
    QStringList texts;
    for (auto* e : again.findChildren<QLineEdit*>())
        texts << e->text();
    QVERIFY2(texts.contains("1,5-7"), qPrintable(texts.join('|')));
    QVERIFY2(texts.contains(b.file("log.csv")), qPrintable(texts.join('|')));
    QStringList combos;
    for (auto* c : again.findChildren<QComboBox*>())
        combos << c->currentText();
    QVERIFY2(combos.contains("COM1") && combos.contains("Even"), qPrintable(combos.join('|')));
}

void TstTrendWindow::englishOnRequest()
{
    qputenv("VT58_LANG", "en");
    QVERIFY(trend::installTrendLanguage(*qApp));
    host::qt::QtSettings settings;
    trend::TrendWindow w(settings, {});
    QCOMPARE(w.windowTitle(), QString("VT58 Temperature Trend"));
    QStringList texts;
    for (auto* b : w.findChildren<QPushButton*>())
        texts << b->text();
    QVERIFY2(texts.contains("Start"), qPrintable(texts.join('|')));
    for (auto* l : w.findChildren<QLabel*>())
        texts << l->text() << l->toolTip();
    for (auto* a : w.findChildren<QAction*>())
        texts << a->text() << a->toolTip();
    for (auto* e : w.findChildren<QLineEdit*>())
        texts << e->toolTip();
    auto* table = w.findChild<QTableWidget*>();
    for (int c = 0; c < table->columnCount(); ++c)
        texts << table->horizontalHeaderItem(c)->text();
    // The status bar too, with what it says of a file and of a picture.
    QTemporaryDir dir;
    const QString report = dir.filePath("report.csv");
    std::ofstream(report.toStdString()) << "time,port,id,address.old,address.new,result,reason\n";
    QVERIFY(!w.openLog(report));
    texts << w.statusText();
    QVERIFY(!w.openLog(dir.filePath("missing.csv")));
    texts << w.statusText();
    QVERIFY(!w.exportPng(dir.path()));
    texts << w.statusText();
    // Not one text of the window left in Chinese.
    for (const QString& t : texts)
        for (QChar ch : t)
            QVERIFY2(ch.unicode() < 0x3000, qPrintable(t));
    // This slot runs last: the translator stays installed.
    qputenv("VT58_LANG", "");
}

QTEST_MAIN(TstTrendWindow)
#include "tst_trend_window.moc"
