/*
 * Moves the visible time range as samples arrive and as the user zooms, pans or picks a range.
 * dataChanged has to report the extent of the data first, since following, the zoom limit and
 * showAll work from it.
 */
#include "TimeView.h"

#include <algorithm>
#include <cmath>

namespace vt58::trend {

void TimeView::dataChanged(std::int64_t first, std::int64_t last)
{
    const bool wasEmpty = !m_any;
    m_first = first;
    m_last = last;
    m_any = true;
    if (wasEmpty && m_follow) {
        m_from = first;
        m_to = first + std::max(DefaultSpanMs, last - first + 1);
    }
    // With a view of 0 to 120000 and a newest time of 130000, the view becomes 22000 to 142000.
    if (m_follow && last >= m_to) {
        const std::int64_t span = m_to - m_from;
        // A step of a tenth of the span, so that the picture does not crawl a pixel at a time.
        m_to = last + span / 10;
        m_from = m_to - span;
    }
}

void TimeView::keepsNewest()
{
    if (m_follow)
        m_follow = m_any && m_to > m_last && m_from <= m_last;
}

void TimeView::zoom(double factor, std::int64_t at)
{
    // No further out than a few times what there is to see.
    const double widest = static_cast<double>(std::max(DefaultSpanMs, 4 * (m_last - m_first)));
    const double span = std::clamp(static_cast<double>(m_to - m_from) * factor, double(MinSpanMs), widest);
    // The share of the view left of the time at, kept so that this time stays under the pointer.
    // Zooming 0 to 100000 by 0.8 around 25000 gives 5000 to 85000.
    const double left
        = static_cast<double>(at - m_from) / static_cast<double>(std::max<std::int64_t>(1, m_to - m_from));
    m_from = at - static_cast<std::int64_t>(std::llround(span * left));
    m_to = m_from + static_cast<std::int64_t>(std::llround(span));
    keepsNewest();
}

void TimeView::show(std::int64_t from, std::int64_t to)
{
    if (to - from < MinSpanMs)
        to = from + MinSpanMs;
    m_from = from;
    m_to = to;
    m_follow = false;
}

void TimeView::pan(std::int64_t byMs)
{
    m_from += byMs;
    m_to += byMs;
    keepsNewest();
}

void TimeView::setFollow(bool on)
{
    m_follow = on;
    if (on && m_any) {
        const std::int64_t span = m_to - m_from;
        m_to = m_last + span / 10;
        m_from = m_to - span;
    }
}

void TimeView::showAll()
{
    if (!m_any)
        return;
    const std::int64_t span = std::max(MinSpanMs, m_last - m_first);
    m_from = m_first;
    m_to = m_first + span + span / 20;
    m_follow = true;
}

} // namespace vt58::trend
