#pragma once
// What a chart can show of a series: one column of min and max per pixel column, so that a
// redraw costs the columns and one pass over the rows in view, however many there are; and
// the figures beside the chart (last, min, max, mean in view, slope over the last minute).

#include "SampleStore.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vt58::trend {

// The time range in view, [from, to), cut into `columns` equal columns.
struct Window {
    std::int64_t from = 0;
    std::int64_t to = 0;
    int columns = 0;
};

struct Column {
    bool any = false; // a value fell into it
    float min = 0, max = 0;
    float first = 0, last = 0; // the first and last value, for the line into and out of it
    // A line runs from the last value before this column to its first value: no row without
    // a value lies between them.
    bool joined = false;
};

// A value just outside the window that the line runs to, so that it reaches the edge.
struct EdgePoint {
    std::int64_t time = 0;
    float value = 0;
};

struct Reduced {
    std::vector<Column> columns;
    std::optional<EdgePoint> before; // joined to the first column with a value
    std::optional<EdgePoint> after; // joined from the last column with a value
};

// Reuses out's storage, so that redraws allocate nothing once it has grown.
void reduce(const Track& track, int channel, const Window& window, Reduced& out);

// The spans of the channel that overlap the window.
std::vector<Span> spansIn(const Track& track, int channel, const Window& window);

struct SeriesStats {
    std::optional<float> last; // the newest row's value, in view or not
    std::size_t count = 0; // values in view
    float min = 0, max = 0;
    double mean = 0;
    // Least-squares slope over the values of the last 60 s of the track, in °C per minute.
    std::optional<double> slopePerMinute;
};

constexpr std::int64_t SlopeWindowMs = 60000;

SeriesStats statsOf(const Track& track, int channel, std::int64_t from, std::int64_t to);

} // namespace vt58::trend
