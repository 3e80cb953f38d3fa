// vt58-trend's window against the real simulator, offscreen: samples arrive and reach the log
// row by row, a lost port makes a marked gap and a replug resumes, a busy port names its
// holder, a log under review is followed as it grows, and the chart exports.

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
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <fstream>

using namespace vt58;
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

QStringList lines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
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

} // namespace

class TstTrendWindow : public QObject {
    Q_OBJECT
private slots:
    void samplesReachChartAndLogRowByRow();
    void openSensorIsAMarkedGap();
    void lostPortMakesAGapAndReplugResumes();
    void busyPortNamesItsHolder();
    void logUnderReviewIsFollowed();
    void refusesALogOfAnotherLayout();
    void legendAndExports();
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
    const QStringList log = lines(csv);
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
    QVERIFY(lines(b.file("log.csv")).filter(",open,").size() >= 1);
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
    // Still a sample per slot while the port is gone.
    const std::size_t lostAt = rows(w.store(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(rows(w.store(), 0) >= lostAt + 3, 10000);
    QVERIFY(b.sim.command("plug").startsWith("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(valuesAfterGap(*w.store().tracks()[0]) >= 2, 10000);
    QVERIFY(w.statusText().contains("端口已恢复"));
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
    QVERIFY(lines(b.file("log.csv")).filter(",port lost,").size() >= 3);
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
    QTRY_VERIFY_WITH_TIMEOUT(rows(w.store(), 0) >= 1, 10000);
    holder.terminate();
    QVERIFY(holder.waitForFinished(10000));
    // The port is free again: polling takes it within a second or so.
    QTRY_VERIFY_WITH_TIMEOUT(valuesAfterGap(*w.store().tracks()[0]) >= 1, 10000);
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
    // Not one text of the window left in Chinese.
    for (const QString& t : texts)
        for (QChar ch : t)
            QVERIFY2(ch.unicode() < 0x3000, qPrintable(t));
    // This slot runs last: the translator stays installed.
    qputenv("VT58_LANG", "");
}

QTEST_MAIN(TstTrendWindow)
#include "tst_trend_window.moc"
