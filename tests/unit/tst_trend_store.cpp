// The trend's sample store and its reduction to pixel columns, on series of known shape.

#include "Reduction.h"
#include "TimeView.h"

#include <QtTest>

#include <atomic>
#include <cmath>
#include <new>

using namespace vt58;
using namespace vt58::trend;

// Counts the heap allocations of the whole program, for the steady-state check.
static std::atomic<long> g_allocations { 0 };
// Replaces the global operator new, which the default new[] also calls. A request for zero bytes
// takes one, because new must not return null. Memory taken straight from malloc is not counted.
void* operator new(std::size_t n)
{
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Has to be replaced along with new: the memory came from malloc, so free must take it back.
void operator delete(void* p) noexcept
{
    std::free(p);
}
// The sized form, which the compiler may call when it knows the object's size; free has no use for
// the size.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {
// Makes a sample from a word. "none" and "lost" return early with a status and no readings set;
// "open" and numbers fill all three series. Numbers go in as tenths, rounded: "21.5" becomes raw
// 215.
record::Sample sampleAt(std::int64_t ms, const QString& what, int address = 1)
{
    record::Sample s;
    s.timeMs = ms;
    s.port = "COM1";
    s.address = address;
    if (what == "none" || what == "lost") {
        s.status = what == "none" ? record::status::NoAnswer : record::status::PortLost;
        return s;
    }
    const auto raw = static_cast<std::int16_t>(what == "open" ? -2048 : std::lround(what.toDouble() * 10));
    s.ch1 = record::Reading::fromRaw(raw);
    // Channel 2 mirrors channel 1, so that a mix-up of the two shows. For an open channel 1, -raw
    // is 2048 and channel 2 takes 0 instead: it stays a plain value.
    s.ch2 = record::Reading::fromRaw(static_cast<std::int16_t>(-raw == 2048 ? 0 : -raw));
    s.module = record::Reading::fromRaw(310);
    return s;
}

// One row a second from t = 0, channel 1 taking the words: a number, open, none (no answer), lost.
Track trackOf(const QString& series)
{
    Track t("COM1", 1);
    std::int64_t ms = 0;
    for (const QString& w : series.split(' ', Qt::SkipEmptyParts)) {
        // The word at position k gets the time k * 1000 ms, gaps included, so the tables can give
        // windows by counting words.
        t.append(sampleAt(ms, w));
        ms += 1000;
    }
    return t;
}

QString shown(float v)
{
    return QString::number(double(v), 'g', 4);
}

// "~1:2 - 3:3": per column min:max, "-" when empty, "~" when no line runs into it.
QString columnsText(const Reduced& r)
{
    QStringList out;
    for (const Column& c : r.columns)
        out << (c.any ? QString(c.joined ? "" : "~") + shown(c.min) + ":" + shown(c.max) : QString("-"));
    return out.join(' ');
}

QString spansText(const std::vector<Span>& spans)
{
    // Indexed by the mark's number, so the order here must follow that of the mark's enumerators.
    static const char* names[] = { "open", "none", "lost" };
    QStringList out;
    for (const Span& s : spans)
        out << QString("%1 %2-%3%4")
                   .arg(names[int(s.mark)])
                   .arg(s.from / 1000)
                   .arg(s.to / 1000)
                   .arg(s.ongoing ? "..." : "");
    return out.join(", ");
}
} // namespace

// Most tests build a track from words, run one reduction or query over it and compare the result
// as text, so a table row reads as series in, text out. The rest drive Track, SampleStore and
// TimeView directly.
class TstTrendStore : public QObject {
    Q_OBJECT
private slots:
    void columns_data();
    void columns();
    void longSeriesMatchRowByRow_data();
    void longSeriesMatchRowByRow();
    void edgesJoinTheView_data();
    void edgesJoinTheView();
    void spans_data();
    void spans();
    void stats_data();
    void stats();
    void slope_data();
    void slope();
    void timesNeverGoBack();
    void tracksPerModule();
    void growsByBlocksWithoutAllocationPerSample();
    void firstBlockGrowsWithItsRows();
    void failedRowsKeepTheirErrorLine();
    void viewFollowsUntilTheUserLooksBack();
};

void TstTrendStore::columns_data()
{
    QTest::addColumn<QString>("series");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("expected");
    // 6000 ms over 3 columns is 2000 ms each, so the rows pair up as 1 2, 5 3 and -4 8. The first
    // has "~" because no row precedes it.
    QTest::newRow("two rows a column") << "1 2 5 3 -4 8" << qint64(0) << qint64(6000) << 3 << "~1:2 3:5 -4:8";
    QTest::newRow("spike kept") << "20 20 20 99 20 20 20 20" << qint64(0) << qint64(8000) << 2 << "~20:99 20:20";
    QTest::newRow("gap of no answer") << "1 2 none none 5 6" << qint64(0) << qint64(6000) << 3 << "~1:2 - ~5:6";
    // The gap lies between two values of the same column, so it leaves no trace in the text: min
    // and max come from 1, 3 and 4.
    QTest::newRow("open sensor inside a column") << "1 open 3 4" << qint64(0) << qint64(4000) << 1 << "~1:4";
    // The open row falls in the second column ahead of the 4, so the line from 2 must not run on
    // into that column.
    QTest::newRow("open sensor breaks the line") << "1 2 open 4" << qint64(0) << qint64(4000) << 2 << "~1:2 ~4:4";
    QTest::newRow("port lost then back") << "7 lost lost 8" << qint64(0) << qint64(4000) << 4 << "~7:7 - - ~8:8";
    // Columns of 500 ms leave each second one without a row. An empty column alone is no gap: 2:2
    // and 3:3 are still joined to the value before.
    QTest::newRow("fewer rows than columns") << "1 2 3" << qint64(0) << qint64(3000) << 6 << "~1:1 - 2:2 - 3:3 -";
    // The window takes in its start and leaves out its end: rows at 2000 and 3000 count, the one
    // at 4000 does not. The value 2 before the window joins the first column.
    QTest::newRow("window inside the series") << "1 2 3 4 5 6" << qint64(2000) << qint64(4000) << 2 << "3:3 4:4";
    QTest::newRow("window past the end") << "1 2" << qint64(5000) << qint64(9000) << 2 << "- -";
    // A window of no length still gives the asked number of columns, all empty.
    QTest::newRow("empty window") << "1 2" << qint64(1000) << qint64(1000) << 2 << "- -";
}

void TstTrendStore::columns()
{
    QFETCH(QString, series);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(int, width);
    QFETCH(QString, expected);
    const Track t = trackOf(series);
    Reduced r;
    reduce(t, Ch1, { from, to, width }, r);
    QCOMPARE(columnsText(r), expected);
}

// Long enough that columns take whole chunks from their summaries: the result must be what a
// pass over every row gives.
void TstTrendStore::longSeriesMatchRowByRow_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<int>("width");
    QTest::newRow("whole, two chunks a column") << 2000 << qint64(0) << qint64(2000000) << 16;
    QTest::newRow("whole, one wide column") << 2000 << qint64(0) << qint64(2000000) << 1;
    QTest::newRow("columns end on chunk boundaries") << 2048 << qint64(0) << qint64(2048000) << 8;
    // 1864500 ms over 7 columns is about 266357.14 ms each, so the column limits fall between rows
    // and their rounding down matters.
    QTest::newRow("unaligned window") << 2000 << qint64(37000) << qint64(1901500) << 7;
    QTest::newRow("columns narrower than a chunk") << 2000 << qint64(100000) << qint64(900000) << 300;
    // The window covers rows 15000 to 16999. It has to straddle Track::BlockRows to cross from one
    // block to the next; if that constant changes, move the window with it.
    QTest::newRow("across blocks") << int(Track::BlockRows) + 700 << qint64(15000000) << qint64(17000000) << 9;
}

void TstTrendStore::longSeriesMatchRowByRow()
{
    QFETCH(int, rows);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(int, width);
    Track t("COM1", 1);
    for (int k = 0; k < rows; ++k) {
        // A wave with a spike, single open rows inside chunks, and whole chunks of no answer.
        QString w = QString::number(std::round(100 * std::sin(k / 50.0)) / 10.0);
        if (k % 997 == 500)
            w = "99";
        if (k % 300 == 77)
            w = "open";
        if (k % 1000 >= 384 && k % 1000 < 520)
            w = "none";
        t.append(sampleAt(std::int64_t(k) * 1000, w));
    }
    Reduced r;
    reduce(t, Ch1, { from, to, width }, r);
    // Row by row: each row's column from its time, as the window cuts them.
    std::vector<Column> expected(static_cast<std::size_t>(width));
    // seen: a value came earlier that a line could start from. broken: a gap came after it. A
    // column is joined when the first holds and the second does not.
    bool seen = false, broken = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const float v = t.value(Ch1, i);
        // Of the rows before the window the last one decides, as each overwrites seen. If it is a
        // gap, seen ends false and the first column is not joined, whatever came earlier.
        if (t.time(i) < from) {
            seen = !std::isnan(v);
            broken = false;
            continue;
        }
        // Times in a track do not go back, so no later row can be in the window.
        if (t.time(i) >= to)
            break;
        if (std::isnan(v)) {
            broken = true;
            continue;
        }
        // The limit after column k is from + span * (k + 1) / width, rounded down, and a row right
        // on it belongs to the next column. With the unaligned window the first limit is 303357:
        // row 303 falls in column 0, row 304 in column 1. The last column has no limit to test.
        int k = 0;
        while (k + 1 < width
            && t.time(i) >= static_cast<std::int64_t>(std::floor(double(from) + double(to - from) * (k + 1) / width)))
            ++k;
        Column& c = expected[static_cast<std::size_t>(k)];
        // joined is settled by the column's first value; a gap further inside the column does not
        // change it.
        if (!c.any) {
            c = { true, v, v, v, v, seen && !broken };
        }
        c.min = std::min(c.min, v);
        c.max = std::max(c.max, v);
        c.last = v;
        seen = true;
        broken = false;
    }
    QCOMPARE(r.columns.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const Column &a = r.columns[k], &e = expected[k];
        const QString at = QString("column %1").arg(k);
        QVERIFY2(a.any == e.any, qPrintable(at));
        if (!e.any)
            continue;
        // Exact comparison of floats is right here: both sides pick among the same stored values
        // and do no arithmetic on them.
        QVERIFY2(a.min == e.min && a.max == e.max,
            qPrintable(at + QString(": %1..%2, not %3..%4").arg(a.min).arg(a.max).arg(e.min).arg(e.max)));
        QVERIFY2(a.first == e.first && a.last == e.last, qPrintable(at));
        QVERIFY2(a.joined == e.joined, qPrintable(at));
    }
}

void TstTrendStore::edgesJoinTheView_data()
{
    QTest::addColumn<QString>("series");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<QString>("edges"); // before and after as time:value, "-" for none
    // Rows 2000 and 3000 are in view; the edges are the rows just outside, 1000 with value 2 and
    // 4000 with value 5.
    QTest::newRow("both sides") << "1 2 3 4 5" << qint64(1500) << qint64(3500) << "1:2 4:5";
    // With no row in view the edges are still found, so a line can be drawn across.
    QTest::newRow("view between two rows") << "1 2" << qint64(200) << qint64(800) << "0:1 1:2";
    // The nearest row before the view is a gap, and the search does not go past it to the value at
    // 0.
    QTest::newRow("gap before the view") << "1 none 3 4 5" << qint64(1500) << qint64(3500) << "- 4:5";
    QTest::newRow("gap after the view") << "1 2 3 open 5" << qint64(1500) << qint64(3500) << "1:2 -";
    QTest::newRow("at the start") << "1 2 3" << qint64(0) << qint64(1500) << "- 2:3";
}

void TstTrendStore::edgesJoinTheView()
{
    QFETCH(QString, series);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(QString, edges);
    const Track t = trackOf(series);
    Reduced r;
    reduce(t, Ch1, { from, to, 4 }, r);
    auto text = [](const std::optional<EdgePoint>& e) {
        return e ? QString("%1:%2").arg(e->time / 1000).arg(shown(e->value)) : QString("-");
    };
    QCOMPARE(text(r.before) + " " + text(r.after), edges);
}

void TstTrendStore::spans_data()
{
    QTest::addColumn<QString>("series");
    QTest::addColumn<int>("channel");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<QString>("expected");
    const QString s = "1 open open 4 none lost lost 8 open";
    // A span runs from its first row to the row that ends it: open at 1 and 2 gives 1-3. The last
    // one has no row after it, so it ends at its own time, 8, and is marked as ongoing.
    QTest::newRow("all, channel 1") << s << int(Ch1) << qint64(0) << qint64(10000)
                                    << "open 1-3, none 4-5, lost 5-7, open 8-8...";
    // An open sensor belongs to its channel; no answer and a lost port are gaps for the module
    // temperature too.
    QTest::newRow("module temperature shares the module's gaps only")
        << s << int(ModuleTemp) << qint64(0) << qint64(10000) << "none 4-5, lost 5-7";
    // A span that reaches into the view comes back whole: the view starts at 2.5 s, yet the span
    // is still 1-3.
    QTest::newRow("view cuts the first and last")
        << s << int(Ch1) << qint64(2500) << qint64(4500) << "open 1-3, none 4-5";
    QTest::newRow("view between spans") << "1 none 3 4 5 none" << int(Ch1) << qint64(2500) << qint64(4000) << "";
    QTest::newRow("no gaps") << "1 2 3" << int(Ch1) << qint64(0) << qint64(3000) << "";
}

void TstTrendStore::spans()
{
    QFETCH(QString, series);
    QFETCH(int, channel);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(QString, expected);
    const Track t = trackOf(series);
    QCOMPARE(spansText(spansIn(t, channel, { from, to, 100 })), expected);
}

void TstTrendStore::stats_data()
{
    QTest::addColumn<QString>("series");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<QString>("expected"); // last count min max mean
    // The last value, 7, is the track's newest even though it lies outside the view. The rest
    // comes from 1, 9 and 3: mean 13 / 3 = 4.333.
    QTest::newRow("in view only, last of all") << "5 1 9 3 7" << qint64(1000) << qint64(4000) << "7 3 1 9 4.333";
    QTest::newRow("gaps left out") << "2 none open 4" << qint64(0) << qint64(4000) << "4 2 2 4 3";
    // When the newest row is open there is no last value; the statistics still cover the values
    // before it.
    QTest::newRow("last is open") << "2 4 open" << qint64(0) << qint64(9000) << "- 2 2 4 3";
    QTest::newRow("nothing in view") << "2 4" << qint64(5000) << qint64(9000) << "4 0 - - -";
    QTest::newRow("one value") << "3" << qint64(0) << qint64(1000) << "3 1 3 3 3";
}

void TstTrendStore::stats()
{
    QFETCH(QString, series);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(QString, expected);
    const Track t = trackOf(series);
    const SeriesStats s = statsOf(t, Ch1, from, to);
    // With a count of 0 the minimum, maximum and mean are shown as "-" and their numbers are not
    // looked at.
    auto n = [&](bool has, double v) { return has ? QString::number(v, 'g', 4) : QString("-"); };
    const QString text = QStringList { n(s.last.has_value(), s.last.value_or(0)), QString::number(s.count),
        n(s.count, s.min), n(s.count, s.max), n(s.count, s.mean) }
                             .join(' ');
    QCOMPARE(text, expected);
}

void TstTrendStore::slope_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("stepS");
    QTest::addColumn<QString>("form"); // per row k: ramp, ramp-late, fall, ramp-open
    QTest::addColumn<double>("expected"); // °C per minute; NaN for none
    QTest::newRow("ramp of 1 degree per 10 s") << 30 << 1 << "ramp" << 6.0;
    // The series is flat at 0 up to row 59, then rises 0.1 a second to 6.0 at row 119. A slope
    // over all the rows would come out below 6.
    QTest::newRow("only the last minute counts") << 120 << 1 << "ramp-late" << 6.0;
    // 0.1 degree down every 3 s makes 2 degrees a minute.
    QTest::newRow("falling 2 degrees per minute") << 40 << 3 << "fall" << -2.0;
    QTest::newRow("open rows left out") << 50 << 1 << "ramp-open" << 6.0;
    // Rows 61 s apart leave the newest alone in its minute, and one point has no slope.
    QTest::newRow("one value in the minute") << 3 << 61 << "ramp" << qQNaN();
}

void TstTrendStore::slope()
{
    QFETCH(int, rows);
    QFETCH(int, stepS);
    QFETCH(QString, form);
    QFETCH(double, expected);
    Track t("COM1", 1);
    for (int k = 0; k < rows; ++k) {
        QString v = QString::number(k / 10.0);
        if (form == "ramp-late")
            v = QString::number(std::max(0, k - 59) / 10.0);
        else if (form == "fall")
            v = QString::number(100 - k / 10.0);
        else if (form == "ramp-open" && k % 3 == 1)
            v = "open";
        t.append(sampleAt(std::int64_t(k) * stepS * 1000, v));
    }
    const SeriesStats s = statsOf(t, Ch1, 0, std::int64_t(rows) * stepS * 1000);
    // NaN equals nothing, itself included, so the rows that expect no slope need this test of
    // their own.
    if (qIsNaN(expected)) {
        QVERIFY(!s.slopePerMinute);
    } else {
        QVERIFY(s.slopePerMinute);
        QVERIFY2(std::fabs(*s.slopePerMinute - expected) < 1e-6, qPrintable(QString::number(*s.slopePerMinute)));
    }
}

void TstTrendStore::timesNeverGoBack()
{
    Track t("COM1", 1);
    for (std::int64_t ms : { 5000, 6000, 4000, 7000 })
        t.append(sampleAt(ms, "1"));
    QCOMPARE(t.size(), std::size_t(4));
    // The sample stamped 4000 is kept but takes the time of the row before it, 6000. The times
    // stay sorted, which lowerBound needs.
    QCOMPARE(t.time(2), std::int64_t(6000));
    // Rows 1 and 2 both have the time 6000; the first of them is the answer.
    QCOMPARE(t.lowerBound(6000), std::size_t(1));
    QCOMPARE(t.lowerBound(6500), std::size_t(3));
}

void TstTrendStore::tracksPerModule()
{
    SampleStore store;
    for (int k = 0; k < 3; ++k)
        for (int address : { 2, 7 })
            store.append(sampleAt(k * 1000 + address, QString::number(address), address));
    // Address 2 again but on another port: it must open a third track and not add to the first.
    auto other = sampleAt(9000, "1", 2);
    other.port = "/dev/ttyUSB1";
    other.id = 42;
    store.append(other);
    QCOMPARE(store.tracks().size(), std::size_t(3));
    QCOMPARE(store.tracks()[0]->address(), 2);
    QCOMPARE(store.tracks()[1]->address(), 7);
    QCOMPARE(store.tracks()[1]->size(), std::size_t(3));
    QCOMPARE(double(store.tracks()[1]->value(Ch1, 2)), 7.0);
    QCOMPARE(store.tracks()[2]->port(), std::string("/dev/ttyUSB1"));
    QCOMPARE(store.tracks()[2]->id(), std::optional<std::uint32_t>(42));
    // Seven rows, 3 + 3 + 1, with three series each.
    QCOMPARE(store.points(), std::size_t(7 * 3));
    QCOMPARE(store.firstTime(), std::int64_t(2));
    QCOMPARE(store.lastTime(), std::int64_t(9000));
}

void TstTrendStore::growsByBlocksWithoutAllocationPerSample()
{
    SampleStore store;
    const std::size_t rows = 3 * Track::BlockRows + 5;
    // The samples are built before the counter is read, and the loop changes just their times, so
    // their own strings cost nothing in the count.
    std::vector<record::Sample> samples;
    for (const char* w : { "21.5", "open", "none", "lost" })
        samples.push_back(sampleAt(0, w));
    // The first append makes the track and the first reduce sizes the 800 columns. Both come
    // before the counter is read; the second reduce gets the same Reduced and width, so it can
    // reuse that memory.
    store.append(samples[0]);
    Reduced r;
    reduce(*store.tracks()[0], Ch1, { 0, 1000, 800 }, r);
    const long before = g_allocations.load();
    // Row 4096 takes "none", row 8192 "lost" and row 12288 "open"; then the turn starts again.
    for (std::size_t k = 1; k < rows; ++k) {
        // Gaps that come and go add a span each: every 4096th row, so they stay rare.
        record::Sample& s = samples[k % 4096 == 0 ? 1 + (k / 4096) % 3 : 0];
        s.timeMs = std::int64_t(k) * 1000;
        store.append(s);
    }
    reduce(*store.tracks()[0], Ch1, { 0, std::int64_t(rows) * 1000, 800 }, r);
    // Read before the checks, so that nothing they allocate is counted.
    const long allocations = g_allocations.load() - before;
    const Track& t = *store.tracks()[0];
    QCOMPARE(t.size(), rows);
    // A row takes 8 bytes of time and three floats of 4. The whole-number division drops what the
    // track holds besides, leaving 4 blocks: three full ones and one for the last 5 rows.
    QCOMPARE(t.bytes() / (Track::BlockRows * (8 + 3 * 4)), std::size_t(4));
    // Three new blocks, the block list's growth, and the spans' growth: a few dozen at most.
    QVERIFY2(allocations <= 40, qPrintable(QString::number(allocations)));
    QCOMPARE(double(t.value(Ch1, rows - 1)), 21.5);
    QVERIFY(std::isnan(t.value(Ch1, 4096)));
}

void TstTrendStore::firstBlockGrowsWithItsRows()
{
    // A module seen once costs a small block, not a whole one; rows survive each growth.
    Track t("COM1", 1);
    t.append(sampleAt(0, "1"));
    QVERIFY2(t.bytes() <= 4096, qPrintable(QString::number(t.bytes())));
    const std::size_t rows = Track::BlockRows + 300;
    for (std::size_t k = 1; k < rows; ++k)
        t.append(sampleAt(std::int64_t(k) * 1000, k % 1000 == 0 ? "none" : QString::number(k % 97)));
    // Past the first block the size is that of two whole blocks: the first has grown to full size,
    // and the second counts in full with its 300 rows.
    QCOMPARE(t.bytes(), 2 * Track::BlockBytes);
    // Picks rows on both sides of 64 and of the block's end, plus row 5000, which is a gap.
    for (std::size_t k : { std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(5000), Track::BlockRows - 1,
             Track::BlockRows, rows - 1 }) {
        QCOMPARE(t.time(k), std::int64_t(k) * 1000);
        if (k % 1000 == 0)
            QVERIFY(std::isnan(t.value(Ch1, k)));
        else
            QCOMPARE(double(t.value(Ch1, k)), double(k % 97));
    }
    // The summaries went along: a view of everything finds the extremes.
    Reduced r;
    reduce(t, Ch1, { 0, std::int64_t(rows) * 1000, 10 }, r);
    // The values repeat from 0 to 96 every 97 rows, and a tenth of the rows holds more than one
    // such round, so the first column must reach both ends.
    QCOMPARE(double(r.columns[0].min), 0.0);
    QCOMPARE(double(r.columns[0].max), 96.0);
}

void TstTrendStore::failedRowsKeepTheirErrorLine()
{
    Track t("COM1", 1);
    auto failed = [](std::int64_t ms, const char* why) {
        auto s = sampleAt(ms, "none");
        s.error = why;
        return s;
    };
    t.append(sampleAt(0, "1"));
    // The same text stands in neighbouring rows, then another text, then the first again after a
    // good row: each row must give back its own.
    t.append(failed(1000, "no answer from address 1"));
    t.append(failed(2000, "no answer from address 1"));
    t.append(failed(3000, "COM1 hung up"));
    t.append(sampleAt(4000, "2"));
    t.append(failed(5000, "no answer from address 1"));
    QCOMPARE(t.error(0), std::string_view());
    QCOMPARE(t.error(1), std::string_view("no answer from address 1"));
    QCOMPARE(t.error(2), std::string_view("no answer from address 1"));
    QCOMPARE(t.error(3), std::string_view("COM1 hung up"));
    QCOMPARE(t.error(4), std::string_view());
    QCOMPARE(t.error(5), std::string_view("no answer from address 1"));
    // Row 6 does not exist; asking for it gives an empty text.
    QCOMPARE(t.error(6), std::string_view());
}

void TstTrendStore::viewFollowsUntilTheUserLooksBack()
{
    TimeView v;
    // The data is shorter than the default span, so the view starts at the first sample and leaves
    // room on the right.
    v.dataChanged(0, 1000);
    QCOMPARE(v.from(), std::int64_t(0));
    QCOMPARE(v.to(), TimeView::DefaultSpanMs);
    // Past the right edge, the view moves on by a tenth of its span.
    v.dataChanged(0, TimeView::DefaultSpanMs + 10000);
    QCOMPARE(v.to(), TimeView::DefaultSpanMs + 10000 + TimeView::DefaultSpanMs / 10);
    QCOMPARE(v.to() - v.from(), TimeView::DefaultSpanMs);
    QVERIFY(v.follow());
    // Zooming in where the newest sample is keeps following.
    const std::int64_t newest = TimeView::DefaultSpanMs + 10000;
    v.zoom(0.5, newest);
    QVERIFY(v.follow());
    QVERIFY(v.from() <= newest && newest < v.to());
    QCOMPARE(v.to() - v.from(), TimeView::DefaultSpanMs / 2);
    // Zooming into the past stops it: new samples leave the view where it is.
    v.zoom(0.1, v.from());
    QVERIFY(!v.follow());
    const std::int64_t from = v.from(), to = v.to();
    v.dataChanged(0, newest + 60000);
    QCOMPARE(v.from(), from);
    QCOMPARE(v.to(), to);
    // Panning back to the newest does not start it again; the user does.
    v.pan(newest + 60000 - v.from());
    QVERIFY(!v.follow());
    // Turning it on moves the view at once; no new sample is needed for the newest to come into
    // sight.
    v.setFollow(true);
    QVERIFY(v.follow());
    QVERIFY(v.from() <= newest + 60000 && newest + 60000 < v.to());
    v.pan(-100000);
    QVERIFY(!v.follow());
    v.showAll();
    QVERIFY(v.follow());
    QCOMPARE(v.from(), std::int64_t(0));
    // The 100 ms asked for are less than the smallest span, so the view is widened to MinSpanMs.
    v.show(5000, 5100);
    QVERIFY(!v.follow());
    QCOMPARE(v.to() - v.from(), TimeView::MinSpanMs);
}

QTEST_APPLESS_MAIN(TstTrendStore)
#include "tst_trend_store.moc"
