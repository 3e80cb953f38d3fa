#pragma once
// The time range that the charts show, shared by all of them: zoom and pan by the user, and
// "follow", which keeps the newest samples in view until the user looks into the past.

#include <cstdint>

namespace vt58::trend {

class TimeView {
public:
    static constexpr std::int64_t DefaultSpanMs = 2 * 60 * 1000;
    static constexpr std::int64_t MinSpanMs = 1000;

    std::int64_t from() const { return m_from; }
    std::int64_t to() const { return m_to; }
    bool follow() const { return m_follow; }

    // The data now reaches from first to last: a following view moves to show last at its right.
    void dataChanged(std::int64_t first, std::int64_t last);
    // factor < 1 zooms in, around the time at. Zoom and pan stop following once the newest
    // data is out of view; only setFollow() starts it again.
    void zoom(double factor, std::int64_t at);
    // A range picked by the user (a rubber band); following stops.
    void show(std::int64_t from, std::int64_t to);
    void pan(std::int64_t byMs);
    // Follows again, keeping the span.
    void setFollow(bool on);
    // The whole of the data, following.
    void showAll();

private:
    void keepsNewest();

    std::int64_t m_first = 0, m_last = 0;
    std::int64_t m_from = 0, m_to = DefaultSpanMs;
    bool m_follow = true;
    bool m_any = false;
};

} // namespace vt58::trend
