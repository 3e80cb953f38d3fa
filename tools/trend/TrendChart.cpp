/*
 * Draws several series over a common time range and turns mouse and key input into changes of that
 * range. render reduces each visible series to one column per pixel, takes the value scale from
 * those columns, and then paints gap bands, grid, lines and legend in that order, each over the
 * last. paintEvent adds the selection and the cursor box on top. Drawing and input share plotRect,
 * xOf and timeAt, so a pixel means the same time to both. The handlers change the TimeView and
 * then emit viewChanged.
 */
#include "TrendChart.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vt58::trend {

namespace {

constexpr int LeftMargin = 56;
constexpr int RightMargin = 12;
constexpr int TopMargin = 22;
constexpr int BottomMargin = 22;

// A colour as it shows at this opacity on white, drawn opaque: a translucent fill of a tall
// band goes through the raster engine's span blending, which costs a frame's time at scale.
QColor onWhite(const QColor& c, int alpha)
{
    // Alpha 255 gives the colour itself and 0 gives white. A channel of 0 at alpha 60 becomes 195.
    auto mix = [&](int v) { return (v * alpha + 255 * (255 - alpha)) / 255; };
    return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

QColor markColor(Mark m)
{
    switch (m) {
    case Mark::Open:
        return onWhite(QColor(255, 150, 0), 60);
    case Mark::NoAnswer:
        return onWhite(QColor(120, 120, 120), 60);
    case Mark::PortLost:
        return onWhite(QColor(220, 0, 0), 50);
    }
    return {};
}

// A round step of about `rough`: 1, 2 or 5 times a power of ten.
double niceStep(double rough)
{
    // rough must be above zero for the logarithm. For 0.37, p is 0.1 and f is 3.7, which gives a
    // step of 0.5.
    const double p = std::pow(10.0, std::floor(std::log10(rough)));
    const double f = rough / p;
    return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * p;
}

std::int64_t timeStep(std::int64_t span, int width)
{
    static const std::int64_t steps[] = { 100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000,
        600000, 900000, 1800000, 3600000, 7200000, 10800000, 21600000, 43200000, 86400000, 172800000, 604800000 };
    // The time that 100 pixels cover. A span of 120000 ms over 600 pixels gives 20000, and the
    // first listed step that is not smaller is 30000.
    const double rough = static_cast<double>(span) * 100.0 / std::max(width, 1);
    for (std::int64_t s : steps)
        if (s >= rough)
            return s;
    // Whole days beyond a week, so that there is a label every 100 pixels however far out.
    const std::int64_t day = 86400000;
    return static_cast<std::int64_t>(std::ceil(rough / static_cast<double>(day))) * day;
}

QString markName(Mark m)
{
    switch (m) {
    case Mark::Open:
        return TrendChart::tr("开路");
    case Mark::NoAnswer:
        return TrendChart::tr("无应答");
    case Mark::PortLost:
        return TrendChart::tr("端口丢失");
    }
    return {};
}

} // namespace

TrendChart::TrendChart(const std::vector<SeriesInfo>& series, TimeView& view, QWidget* parent)
    : QWidget(parent)
    , m_series(series)
    , m_view(view)
{
    // Qt does not clear the background with this attribute, so render has to fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Brings move events without a button pressed, which the cursor line needs.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

void TrendChart::setMembers(std::vector<int> members, const QString& title)
{
    // Indexes into m_series; render and cursorText use them without a range check, so each has to
    // be valid.
    m_members = std::move(members);
    m_title = title;
    update();
}

QRect TrendChart::plotRect(const QRect& r) const
{
    return r.adjusted(LeftMargin, TopMargin, -RightMargin, -BottomMargin);
}

double TrendChart::xOf(std::int64_t t, const QRect& plot) const
{
    // At least 1, against a division by zero in an empty view. Times outside the view give an x
    // outside the plot, which the lines to the edge points rely on.
    const double span = static_cast<double>(std::max<std::int64_t>(1, m_view.to() - m_view.from()));
    return plot.left() + static_cast<double>(t - m_view.from()) * plot.width() / span;
}

std::int64_t TrendChart::timeAt(int x, const QRect& plot) const
{
    // The reverse of xOf. With a view from 0 to 60000 and a plot 600 wide starting at 56, x 356
    // gives 30000. An x outside the plot gives a time outside the view, so a drag can go on past
    // the edge.
    const double span = static_cast<double>(m_view.to() - m_view.from());
    return m_view.from()
        + static_cast<std::int64_t>(std::llround((x - plot.left()) * span / std::max(1, plot.width())));
}

void TrendChart::render(QPainter& p, const QRect& rect)
{
    p.fillRect(rect, Qt::white);
    const QRect plot = plotRect(rect);
    if (plot.width() < 10 || plot.height() < 10)
        return;
    const Window window { m_view.from(), m_view.to(), plot.width() };
    const QFontMetrics fm = p.fontMetrics();

    // The value range of what is in view, over every shown series.
    float lo = 0, hi = 0;
    bool any = false;
    // The storage is kept from paint to paint. The entry of a hidden series may still hold an
    // earlier result, so each loop below skips hidden series before it reads theirs.
    m_reduced.resize(m_members.size());
    for (std::size_t n = 0; n < m_members.size(); ++n) {
        const SeriesInfo& s = m_series[static_cast<std::size_t>(m_members[n])];
        if (!s.visible)
            continue;
        reduce(*s.track, s.channel, window, m_reduced[n]);
        for (const Column& c : m_reduced[n].columns)
            if (c.any) {
                lo = any ? std::min(lo, c.min) : c.min;
                hi = any ? std::max(hi, c.max) : c.max;
                any = true;
            }
    }
    if (!any) {
        lo = 0;
        hi = 100;
    }
    // At least half a degree on each side, so a flat series at 25.0 is drawn on a scale from 24.5
    // to 25.5 and yOf never divides by zero.
    const double pad = std::max(0.5, (hi - lo) * 0.08);
    const double yLo = lo - pad, yHi = hi + pad;
    auto yOf = [&](double v) { return plot.bottom() - (v - yLo) * plot.height() / (yHi - yLo); };

    // Gaps first, under the lines: the module's once, each channel's open sensor in its own.
    // Alone in its chart a module's band is the plot's height; beside others it is a band
    // around that module's own values in view (a strip along the bottom when it has none), so
    // that one silent module covers no other's series.
    struct ModuleBand {
        const Track* track;
        std::optional<std::pair<float, float>> range;
        bool marked = false; // the module's gaps are drawn: once, with its first shown series
    };
    std::vector<ModuleBand> bands;
    std::vector<std::size_t> bandOf(m_members.size());
    for (std::size_t n = 0; n < m_members.size(); ++n) {
        const SeriesInfo& s = m_series[static_cast<std::size_t>(m_members[n])];
        auto it = std::find_if(bands.begin(), bands.end(), [&](const ModuleBand& b) { return b.track == s.track; });
        if (it == bands.end())
            it = bands.insert(bands.end(), { s.track, std::nullopt });
        // An index rather than an iterator, because a later insert can move the bands. Hidden
        // series get an entry too, so a module counts towards shared even with all its series
        // hidden.
        bandOf[n] = static_cast<std::size_t>(it - bands.begin());
        if (!s.visible)
            continue;
        for (const Column& c : m_reduced[n].columns)
            if (c.any)
                it->range = it->range ? std::pair(std::min(it->range->first, c.min), std::max(it->range->second, c.max))
                                      : std::pair(c.min, c.max);
    }
    const bool shared = bands.size() > 1;
    for (std::size_t n = 0; n < m_members.size(); ++n) {
        const SeriesInfo& s = m_series[static_cast<std::size_t>(m_members[n])];
        if (!s.visible)
            continue;
        ModuleBand& band = bands[bandOf[n]];
        // A row that was not answered is marked in all three channels of its track, so drawing it
        // for each series would fill the same stretch again. An open sensor belongs to one channel
        // and is drawn with that series.
        const bool moduleMarks = !band.marked;
        band.marked = true;
        double top = plot.top(), height = plot.height();
        if (shared) {
            if (const auto& range = band.range) {
                // Eight pixels above and below the module's values, cut off at the plot's edges.
                top = std::max<double>(plot.top(), yOf(range->second) - 8);
                height = std::min<double>(plot.bottom(), yOf(range->first) + 8) - top;
            } else {
                top = plot.bottom() - 10;
                height = 10;
            }
        }
        for (const Span& span : spansIn(*s.track, s.channel, window)) {
            if (span.mark != Mark::Open && !moduleMarks)
                continue;
            const double x0 = std::max<double>(plot.left(), xOf(span.from, plot));
            // At least 2 pixels wide, unless the right edge cuts it. A gap of a single row that
            // still goes on has equal ends and would otherwise not show.
            const double x1 = std::min<double>(plot.right(), std::max(xOf(span.to, plot), x0 + 2));
            const QColor c = span.mark == Mark::Open ? onWhite(s.color, 45) : markColor(span.mark);
            p.fillRect(QRectF(x0, top, x1 - x0, height), c);
            // The strip at the foot carries the series' own colour: 6 pixels for an open sensor,
            // and 2 where several modules share the chart, to show whose gap it is.
            if (span.mark == Mark::Open)
                p.fillRect(QRectF(x0, top + height - 6, x1 - x0, 6), s.color);
            else if (shared)
                p.fillRect(QRectF(x0, top + height - 2, x1 - x0, 2), s.color);
        }
    }

    // Grid and axes.
    p.setPen(QColor(225, 225, 225));
    // About one grid line per 40 pixels. A plot 400 high with a range of 27 degrees asks for 2.7
    // and gets steps of 5.
    const double yStep = niceStep((yHi - yLo) / std::max(2, plot.height() / 40));
    QPen text(Qt::black);
    for (double v = std::ceil(yLo / yStep) * yStep; v <= yHi; v += yStep) {
        const double y = yOf(v);
        p.setPen(QColor(225, 225, 225));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(text);
        // Adding up steps can end a hair beside zero, which would print as "-0"; whatever is
        // within half a step of zero is shown as 0.
        const QString label = QString::number(std::fabs(v) < yStep / 2 ? 0.0 : v, 'f', yStep < 1 ? 1 : 0);
        p.drawText(QRectF(rect.left(), y - 8, LeftMargin - 6, 16), Qt::AlignRight | Qt::AlignVCenter, label);
    }
    const std::int64_t span = m_view.to() - m_view.from();
    const std::int64_t step = timeStep(span, plot.width());
    // The local offset looked up once: each local conversion asks the system's time zone files.
    const int offsetS = QDateTime::fromMSecsSinceEpoch(m_view.from()).offsetFromUtc();
    const auto offset = static_cast<std::int64_t>(offsetS) * 1000;
    // Rounds up to a multiple of the step in local time, then goes back to UTC. With an offset of
    // 8 hours, a step of a day and a view from 0, the first tick is 57600000, which is local
    // midnight. The labels use the same offset, so ticks and texts agree across a clock change in
    // view.
    const std::int64_t firstTick = ((m_view.from() + offset + step - 1) / step) * step - offset;
    const QString format = step >= 86400000 ? "MM-dd"
        : step >= 60000                     ? "HH:mm"
        : step >= 1000                      ? "HH:mm:ss"
                                            : "HH:mm:ss.zzz";
    double labelsEnd = rect.left();
    for (std::int64_t t = firstTick; t < m_view.to(); t += step) {
        const double x = xOf(t, plot);
        p.setPen(QColor(225, 225, 225));
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        // A label near an edge moves inward to be whole; one that would then touch the one
        // before it is left out.
        const QString label = QDateTime::fromMSecsSinceEpoch(t, Qt::OffsetFromUTC, offsetS).toString(format);
        const double w = fm.horizontalAdvance(label) + 2;
        const double left = std::clamp(x - w / 2, double(rect.left() + 2), double(rect.right() - 2) - w);
        // The grid line is already drawn, so only the text is dropped.
        if (left < labelsEnd + 6)
            continue;
        p.setPen(text);
        p.drawText(QRectF(left, plot.bottom() + 3, w, BottomMargin - 4), Qt::AlignHCenter | Qt::AlignTop, label);
        labelsEnd = left + w;
    }
    p.setPen(QColor(160, 160, 160));
    p.drawRect(plot.adjusted(0, 0, -1, -1));

    // The series: per column a stroke from its min to its max, joined to the column before.
    p.save();
    // The edge points lie outside the plot; the clip cuts their lines at its border.
    p.setClipRect(plot);
    for (std::size_t n = 0; n < m_members.size(); ++n) {
        const SeriesInfo& s = m_series[static_cast<std::size_t>(m_members[n])];
        if (!s.visible)
            continue;
        const Reduced& reduced = m_reduced[n];
        m_lines.clear();
        std::optional<QPointF> prev;
        // reduce keeps this point only when the line really runs from it, so it needs no further
        // test here.
        if (reduced.before)
            prev = QPointF(xOf(reduced.before->time, plot), yOf(reduced.before->value));
        for (std::size_t c = 0; c < reduced.columns.size(); ++c) {
            const Column& col = reduced.columns[c];
            if (!col.any)
                continue;
            // The middle of the pixel column that c stands for, since the window was cut into
            // plot.width() columns.
            const double x = plot.left() + static_cast<double>(c) + 0.5;
            // A column after a gap is not joined, which leaves the line open there.
            if (prev && col.joined)
                m_lines.emplace_back(*prev, QPointF(x, yOf(col.first)));
            // The stroke covers every value in the column, so a short peak shows however many rows
            // share the pixel. A column with a single level has no height: the line into it draws
            // it, and without such a line it gets a dash 2 pixels wide.
            if (col.max > col.min)
                m_lines.emplace_back(QPointF(x, yOf(col.min)), QPointF(x, yOf(col.max)));
            else if (!col.joined)
                m_lines.emplace_back(QPointF(x - 1, yOf(col.min)), QPointF(x + 1, yOf(col.min)));
            prev = QPointF(x, yOf(col.last));
        }
        if (prev && reduced.after)
            m_lines.emplace_back(*prev, QPointF(xOf(reduced.after->time, plot), yOf(reduced.after->value)));
        // A cosmetic pen of one pixel: the raster engine's fast path for thousands of lines.
        QPen pen(s.color, 0);
        pen.setCosmetic(true);
        p.setPen(pen);
        p.drawLines(m_lines.data(), static_cast<int>(m_lines.size()));
    }
    p.restore();

    // Title and legend along the top of this chart's own rectangle, so that an exported picture
    // says what each chart shows; what does not fit is counted.
    p.setPen(text);
    const int baseline = rect.top() + TopMargin - 6;
    int x = plot.left();
    if (!m_title.isEmpty()) {
        p.drawText(QPoint(x, baseline), m_title);
        x += fm.horizontalAdvance(m_title) + 16;
    }
    // Counts the visible series that have no legend entry yet, including the one being placed.
    int left = 0;
    for (int k : m_members)
        left += m_series[static_cast<std::size_t>(k)].visible;
    for (int k : m_members) {
        const SeriesInfo& s = m_series[static_cast<std::size_t>(k)];
        if (!s.visible)
            continue;
        const QString more = tr("… 另 %1 个").arg(left);
        const int width = 14 + fm.horizontalAdvance(s.name) + 14;
        // Room for the note is kept free while other series follow; the last one may use the full
        // width. If two of five fit, left is 3 when the note is drawn.
        if (x + width > rect.right() - (left > 1 ? fm.horizontalAdvance(more) : 0)) {
            p.drawText(QPoint(x, baseline), more);
            break;
        }
        p.fillRect(QRect(x, baseline - 8, 10, 10), s.color);
        p.drawText(QPoint(x + 14, baseline), s.name);
        x += width;
        --left;
    }
    p.drawText(QRect(rect.left(), rect.top() + 2, LeftMargin - 6, TopMargin), Qt::AlignRight | Qt::AlignTop, "°C");
}

QString TrendChart::cursorText(std::int64_t t) const
{
    const QRect plot = plotRect(rect());
    QStringList lines { QDateTime::fromMSecsSinceEpoch(t).toString("yyyy-MM-dd HH:mm:ss.zzz") };
    const double msPerPixel = static_cast<double>(m_view.to() - m_view.from()) / std::max(1, plot.width());
    QStringList errors;
    std::vector<const Track*> errorsOf;
    for (int k : m_members) {
        const SeriesInfo& s = m_series[static_cast<std::size_t>(k)];
        if (!s.visible || s.track->size() == 0)
            continue;
        // The row nearest the cursor.
        std::size_t i = s.track->lowerBound(t);
        // lowerBound gives the first row at or after t; the row before it wins when it is strictly
        // nearer or when no later row exists. With rows at 1000 and 2000, a cursor at 1400 takes
        // the first and one at 1500 the second.
        if (i == s.track->size() || (i > 0 && t - s.track->time(i - 1) < s.track->time(i) - t))
            i = i == 0 ? 0 : i - 1;
        const std::int64_t dt = std::llabs(s.track->time(i) - t);
        QString value = "—";
        // A row further off than 4 pixels or 2 seconds, whichever is more, is not shown as the
        // value at the cursor; the dash stays. At 1000 ms per pixel the limit is 4000 ms.
        if (static_cast<double>(dt) <= std::max(4 * msPerPixel, 2000.0)) {
            const float v = s.track->value(s.channel, i);
            if (!std::isnan(v)) {
                value = QString::number(double(v), 'f', 1) + " °C";
            } else {
                // A window of one millisecond at the row's time. Where one kind of gap turns into
                // another, both spans touch that time and both come back; the last one is the gap
                // that begins with this row.
                const auto spans = spansIn(*s.track, s.channel, { s.track->time(i), s.track->time(i) + 1, 1 });
                if (!spans.empty())
                    value = markName(spans.back().mark);
                // Why the sample failed, once for its module, under its series.
                if (const std::string_view error = s.track->error(i);
                    !error.empty() && std::find(errorsOf.begin(), errorsOf.end(), s.track) == errorsOf.end()) {
                    errorsOf.push_back(s.track);
                    errors << tr("地址 %1: %2")
                                  .arg(s.track->address())
                                  .arg(QString::fromUtf8(error.data(), static_cast<qsizetype>(error.size())));
                }
            }
        }
        lines << s.name + ": " + value;
    }
    return (lines + errors).join('\n');
}

void TrendChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    render(p, rect());
    const QRect plot = plotRect(rect());
    // The selection and the cursor box are painted here and not in render, so a picture made
    // through render does not contain them.
    if (m_drag == Drag::Band) {
        // The pointer may leave the plot during a drag, but the band is drawn only inside it.
        const int a = std::clamp(m_pressAt.x(), plot.left(), plot.right());
        const int b = std::clamp(m_bandTo, plot.left(), plot.right());
        p.fillRect(
            QRect(QPoint(std::min(a, b), plot.top()), QPoint(std::max(a, b), plot.bottom())), QColor(0, 90, 200, 40));
    }
    // The centre's y is always inside, so this tests x alone.
    if (m_cursorX && plot.contains(*m_cursorX, plot.center().y())) {
        p.setPen(QPen(QColor(0, 0, 0, 140), 1, Qt::DashLine));
        p.drawLine(*m_cursorX, plot.top(), *m_cursorX, plot.bottom());
        const QString text = cursorText(timeAt(*m_cursorX, plot));
        const QRect box
            = p.fontMetrics().boundingRect(QRect(0, 0, 1000, 1000), Qt::AlignLeft, text).adjusted(-4, -3, 4, 3);
        // To the right of the cursor line, or to its left when it would pass the plot's edge.
        QRect at = box.translated(*m_cursorX + 10 - box.left(), plot.top() + 6 - box.top());
        if (at.right() > plot.right())
            at.moveRight(*m_cursorX - 10);
        // Never off the chart's left either: a long error line makes a wide box.
        if (at.left() < rect().left())
            at.moveLeft(rect().left() + 2);
        p.fillRect(at, QColor(255, 255, 235, 230));
        p.setPen(Qt::black);
        p.drawRect(at.adjusted(0, 0, -1, -1));
        p.drawText(at.adjusted(4, 3, -4, -3), Qt::AlignLeft, text);
    }
}

void TrendChart::keyPressEvent(QKeyEvent* e)
{
    const std::int64_t span = m_view.to() - m_view.from();
    const std::int64_t middle = m_view.from() + span / 2;
    switch (e->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // 0.8 and 1.25 are reciprocal, so one key undoes the other while the limits of zoom are
        // not reached.
        m_view.zoom(0.8, middle);
        break;
    case Qt::Key_Minus:
        m_view.zoom(1.25, middle);
        break;
    case Qt::Key_Left:
        m_view.pan(-span / 10);
        break;
    case Qt::Key_Right:
        m_view.pan(span / 10);
        break;
    case Qt::Key_Home:
        m_view.setFollow(true);
        break;
    default:
        // Passed on and left at once, since the view has not changed.
        QWidget::keyPressEvent(e);
        return;
    }
    // No update() here: the repaint after a key or a wheel step is left to the receiver of
    // viewChanged.
    emit viewChanged();
}

void TrendChart::wheelEvent(QWheelEvent* e)
{
    // A usual wheel reports 120 per notch. Two notches forward zoom by 0.64 and one back by 1.25,
    // around the time under the pointer.
    const int steps = e->angleDelta().y() / 120;
    if (steps == 0)
        return;
    m_view.zoom(std::pow(0.8, steps), timeAt(static_cast<int>(e->position().x()), plotRect(rect())));
    emit viewChanged();
}

void TrendChart::mousePressEvent(QMouseEvent* e)
{
    m_pressAt = e->position().toPoint();
    m_bandTo = m_pressAt.x();
    // Where the view began at the press; panning counts from here.
    m_pressFrom = m_view.from();
    if (e->button() == Qt::RightButton || (e->button() == Qt::LeftButton && (e->modifiers() & Qt::ShiftModifier)))
        m_drag = Drag::Band;
    else if (e->button() == Qt::LeftButton)
        m_drag = Drag::Pan;
}

void TrendChart::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint at = e->position().toPoint();
    m_cursorX = at.x();
    if (m_drag == Drag::Pan) {
        const QRect plot = plotRect(rect());
        // The difference of two times in the same view, so it does not depend on where the view is
        // now. At 100 ms per pixel, a drag of 60 pixels to the right gives -6000.
        const std::int64_t shift = timeAt(m_pressAt.x(), plot) - timeAt(at.x(), plot);
        // pan takes a relative step, so the view's present start is taken off the target. Each
        // move places the view from the press anew, and rounding does not add up over a long drag.
        m_view.pan(m_pressFrom + shift - m_view.from());
        emit viewChanged();
    } else if (m_drag == Drag::Band) {
        m_bandTo = at.x();
    }
    update();
}

void TrendChart::mouseReleaseEvent(QMouseEvent* e)
{
    if (m_drag == Drag::Band) {
        const QRect plot = plotRect(rect());
        // The band may be drawn in either direction.
        const int a = std::min(m_pressAt.x(), static_cast<int>(e->position().x()));
        const int b = std::max(m_pressAt.x(), static_cast<int>(e->position().x()));
        // Anything under 4 pixels counts as a click and leaves the view alone.
        if (b - a >= 4) {
            m_view.show(timeAt(a, plot), timeAt(b, plot));
            emit viewChanged();
        }
    }
    m_drag = Drag::None;
    update();
}

void TrendChart::mouseDoubleClickEvent(QMouseEvent*)
{
    m_view.showAll();
    emit viewChanged();
}

void TrendChart::leaveEvent(QEvent*)
{
    // Without a position paintEvent draws neither the cursor line nor its box.
    m_cursorX.reset();
    update();
}

} // namespace vt58::trend
