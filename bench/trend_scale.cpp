// Figure 8, vt58-trend at scale: a day of samples at 1 s from 8 modules (8 x 3 x 86,400 =
// 2,073,600 points) written as a log, opened in the real window (offscreen), then redrawn after
// zooms and pans with one chart per module and with all in one. Memory is VmRSS at start and
// after the open; allocations are every operator new while samples are added to a store. The
// reference for the redraw is Qt Charts given the same reduced series, where it is built.

#include "BenchSupport.h"

#include "TrendWindow.h"

#include "host/qt/QtSettings.h"
#include "record/SampleCsv.h"

#include <QApplication>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>

#ifdef VT58_BENCH_QTCHARTS
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QValueAxis>
#endif

namespace {
std::atomic<bool> g_counting { false };
std::atomic<long> g_allocations { 0 };
} // namespace

void* operator new(std::size_t n)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

using namespace vt58;
using bench::fixed;
using bench::printRow;

namespace {

constexpr int Modules = 8;
constexpr int Rows = 86400;

long rssKiB()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 10, '\n');
    }
    return 0;
}

// Row r of module m: a slow cycle with noise, an open thermocouple for a few minutes each
// hour, a minute of no answer each few hours.
record::Sample sampleOf(int m, int r, std::int64_t t0)
{
    record::Sample s;
    s.timeMs = t0 + std::int64_t(r) * 1000;
    s.port = "COM1";
    s.address = m + 1;
    s.id = 1000 + m;
    if (r % 10800 >= 5000 && r % 10800 < 5060) {
        s.status = record::status::NoAnswer;
        return s;
    }
    const double base = 200 + 150 * std::sin(r / 3000.0 + m) + (r * 7919 % 13) / 10.0;
    s.ch1 = record::Reading::fromRaw(static_cast<std::int16_t>(std::lround(base * 10)));
    s.ch2 = record::Reading::fromRaw(
        r % 3600 < 180 ? std::int16_t(-2048) : static_cast<std::int16_t>(std::lround((base - 20) * 10)));
    s.module = record::Reading::fromRaw(static_cast<std::int16_t>(310 + r % 7));
    s.responseMs = 40;
    return s;
}

// Median and 95th percentile of a redraw: a zoom or pan sent as the user's input, then every
// chart painted.
std::pair<double, double> redraws(trend::TrendWindow& w)
{
    std::vector<double> ms;
    for (int k = 0; k < 60; ++k) {
        trend::TrendChart* chart = w.charts().front();
        const QPointF at(chart->width() * (0.3 + 0.4 * (k % 5) / 4.0), chart->height() / 2.0);
        const int delta = k % 3 == 2 ? -120 : 120;
        const double start = bench::monoMs();
        QWheelEvent wheel(at, chart->mapToGlobal(at), QPoint(), QPoint(0, k < 30 ? delta : -delta), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(chart, &wheel);
        // All charts in one paint pass, as the event loop paints what update() marked.
        chart->parentWidget()->repaint();
        ms.push_back(bench::monoMs() - start);
    }
    return { bench::median(ms), bench::percentile(ms, 95) };
}

#ifdef VT58_BENCH_QTCHARTS
// Qt Charts given what a redraw of all 24 series in one chart hands it: two points per column.
double qtChartsRedraw(int width, int height)
{
    auto* chart = new QChart;
    chart->legend()->hide();
    auto* x = new QValueAxis;
    auto* y = new QValueAxis;
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    x->setRange(0, width);
    y->setRange(0, 400);
    std::vector<QLineSeries*> series;
    for (int s = 0; s < Modules * 3; ++s) {
        series.push_back(new QLineSeries);
        chart->addSeries(series.back());
        series.back()->attachAxis(x);
        series.back()->attachAxis(y);
    }
    QChartView view(chart);
    view.resize(width, height);
    view.show();
    std::vector<double> ms;
    for (int k = 0; k < 10; ++k) {
        const double start = bench::monoMs();
        for (int s = 0; s < Modules * 3; ++s) {
            QList<QPointF> points;
            points.reserve(2 * width);
            for (int c = 0; c < width; ++c) {
                const double v = 200 + 150 * std::sin(c / 300.0 + s + k);
                points << QPointF(c, v - 3) << QPointF(c, v + 3);
            }
            series[static_cast<std::size_t>(s)]->replace(points);
        }
        view.repaint();
        ms.push_back(bench::monoMs() - start);
    }
    return bench::median(ms);
}
#endif

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    const QString log = dir.filePath("day.csv");
    const std::int64_t t0 = 1798675200000; // 2026-12-31T00:00:00Z
    {
        std::ofstream out(log.toStdString());
        out << record::csv::Header << "\n";
        for (int r = 0; r < Rows; ++r)
            for (int m = 0; m < Modules; ++m)
                out << record::csv::row(sampleOf(m, r, t0)) << "\n";
    }
    const double points = double(Modules) * 3 * Rows;

    host::qt::QtSettings settings;
    trend::TrendWindow w(settings, {});
    w.resize(1600, 1000);
    w.show();
    QApplication::processEvents();
    const long startKiB = rssKiB();

    const double openStart = bench::monoMs();
    if (!w.openLog(log)) {
        std::fprintf(stderr, "vt58-bench-trend: %s\n", qPrintable(w.statusText()));
        return 1;
    }
    w.charts().front()->parentWidget()->repaint();
    const double openMs = bench::monoMs() - openStart;
    if (w.store().points() != static_cast<std::size_t>(points)) {
        std::fprintf(stderr, "vt58-bench-trend: %zu points read, not %.0f\n", w.store().points(), points);
        return 1;
    }
    QApplication::processEvents();
    const long openKiB = rssKiB();

    const auto perModule = redraws(w);
    w.setPerModule(false);
    QApplication::processEvents();
    const auto allInOne = redraws(w);
    const int width = w.charts().front()->width(), height = w.charts().front()->height();

    // A day of samples added to a store that has seen every module: only blocks are allocated
    // (and the list of a track's blocks when it grows).
    trend::SampleStore store;
    const int added = Modules * Rows;
    for (int r = 0; r < 10; ++r)
        for (int m = 0; m < Modules; ++m)
            store.append(sampleOf(m, r, t0));
    std::vector<record::Sample> day;
    for (int m = 0; m < Modules; ++m)
        day.push_back(sampleOf(m, 20, t0));
    auto blockBytes = [&] {
        std::size_t n = 0;
        for (const auto& t : store.tracks())
            n += t->bytes();
        return n;
    };
    const std::size_t bytesBefore = blockBytes();
    g_allocations = 0;
    g_counting = true;
    for (int r = 10; r < 10 + Rows; ++r)
        for (record::Sample& s : day) {
            s.timeMs = t0 + std::int64_t(r) * 1000;
            store.append(s);
        }
    g_counting = false;
    const long allocations = g_allocations.load();
    const auto blocks = static_cast<long>((blockBytes() - bytesBefore) / trend::Track::BlockBytes);

    std::string reference = "-";
    std::string ratio = "-";
#ifdef VT58_BENCH_QTCHARTS
    const double qtCharts = qtChartsRedraw(width, height);
    reference = "Qt Charts, same 24 reduced series: " + fixed(qtCharts, 1) + " ms";
    ratio = fixed(allInOne.first / qtCharts, 2);
#endif
    const double bound = 2.0 * startKiB + 16.0 * points / 1024.0;
    const std::string at = " (" + std::to_string(width) + " x " + std::to_string(height) + " px)";
    printRow("8 Trend redraw after zoom/pan, 2.07 M points, all in one chart, median / p95" + at,
        fixed(allInOne.first, 1) + " / " + fixed(allInOne.second, 1) + " ms", reference, ratio, "<= 16 ms",
        allInOne.second <= 16);
    printRow("8 Trend redraw after zoom/pan, 2.07 M points, 8 charts, median / p95",
        fixed(perModule.first, 1) + " / " + fixed(perModule.second, 1) + " ms", "-", "-", "<= 16 ms",
        perModule.second <= 16);
    printRow(
        "8 Trend open of a 2.07 M point log (" + fixed(double(QFileInfo(log).size()) / 1e6, 0) + " MB) and first paint",
        fixed(openMs, 0) + " ms", "-", "-", "<= 1000 ms", openMs <= 1000);
    printRow("8 Trend resident memory at 2.07 M points", fixed(openKiB / 1024.0, 1) + " MiB",
        "at start " + fixed(startKiB / 1024.0, 1) + " MiB", fixed(double(openKiB) / startKiB, 2),
        "<= 2 x start + 16 B x points = " + fixed(bound / 1024.0, 1) + " MiB", openKiB <= bound);
    // A track's first block starts small and is allocated anew a few times on its way to a whole one.
    const long growths = long(Modules) * trend::Track::FirstBlockGrowths;
    printRow("8 Trend allocations while adding " + std::to_string(added) + " samples", std::to_string(allocations),
        "new blocks of " + std::to_string(trend::Track::BlockRows) + " rows: " + std::to_string(blocks)
            + ", first blocks' growths: " + std::to_string(growths),
        "-", "<= 2 per block (the block, its list's growth) + 1 per growth", allocations <= 2 * blocks + growths);
    return 0;
}
