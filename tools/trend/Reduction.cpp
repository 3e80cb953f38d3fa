/*
 * Cuts the rows of a track down to what a chart of a given pixel width can draw, picks out the
 * gaps in view and works out the figures beside the chart. The three functions find their rows by
 * searching the track's times, which never decrease, and treat the value range as half-open, so a
 * row exactly at the end time is outside. A NaN marks a row without a value: it breaks the line in
 * reduce and is skipped in statsOf.
 */
#include "Reduction.h"

#include <algorithm>
#include <cmath>

namespace vt58::trend {

void reduce(const Track& track, int channel, const Window& w, Reduced& out)
{
    out.columns.assign(static_cast<std::size_t>(std::max(w.columns, 0)), Column {});
    out.before.reset();
    out.after.reset();
    if (w.columns <= 0 || w.to <= w.from || track.size() == 0)
        return;
    const std::size_t lo = track.lowerBound(w.from);
    const std::size_t hi = track.lowerBound(w.to);
    // broken: a row without a value since the last value seen.
    bool seen = false, broken = false;
    if (lo > 0) {
        const float v = track.value(channel, lo - 1);
        if (!std::isnan(v)) {
            out.before = EdgePoint { track.time(lo - 1), v };
            seen = true;
        }
    }
    const double span = static_cast<double>(w.to - w.from);
    std::size_t i = lo;
    for (int k = 0; k < w.columns && i < hi; ++k) {
        // The end of column k, rounded down to a whole millisecond. A window of 0 to 1000 in 3
        // columns ends them at 333 and 666, and a row at 333 falls into the second. With more
        // columns than milliseconds some ends coincide and those columns stay empty.
        const auto end = static_cast<std::int64_t>(
            std::floor(static_cast<double>(w.from) + span * static_cast<double>(k + 1) / w.columns));
        // The last column takes everything up to hi, so rounding cannot leave a row out.
        const std::size_t stop = k + 1 == w.columns ? hi : std::min(hi, track.lowerBoundFrom(end, i));
        Column& c = out.columns[static_cast<std::size_t>(k)];
        while (i < stop) {
            // A whole chunk inside the column counts through its summary, unless it is mixed.
            if (i % Track::ChunkRows == 0 && i + Track::ChunkRows <= stop) {
                // A chunk with both values and gaps is read row by row below, since its summary
                // does not tell where the gaps lie.
                const Track::Summary& sum = track.summary(channel, i);
                if (!sum.anyValue) {
                    broken = true;
                    i += Track::ChunkRows;
                    continue;
                }
                if (!sum.anyGap) {
                    if (!c.any) {
                        c.any = true;
                        c.min = sum.min;
                        c.max = sum.max;
                        // The summary holds only min and max, so the first and last values come
                        // from the rows themselves.
                        c.first = track.value(channel, i);
                        c.joined = seen && !broken;
                    } else {
                        c.min = std::min(c.min, sum.min);
                        c.max = std::max(c.max, sum.max);
                    }
                    c.last = track.value(channel, i + Track::ChunkRows - 1);
                    seen = true;
                    broken = false;
                    i += Track::ChunkRows;
                    continue;
                }
            }
            std::size_t n;
            const float* v = track.run(channel, i, n);
            // Up to the next chunk's start, so that it can be taken whole.
            n = std::min({ n, stop - i, Track::ChunkRows - i % Track::ChunkRows });
            i += n;
            for (std::size_t j = 0; j < n; ++j) {
                const float x = v[j];
                if (std::isnan(x)) {
                    broken = true;
                    continue;
                }
                if (!c.any) {
                    c.any = true;
                    c.min = c.max = c.first = x;
                    // For 20, NaN, 21 with a column border after the NaN, broken is still set here
                    // and the second column is not joined.
                    c.joined = seen && !broken;
                } else {
                    c.min = std::min(c.min, x);
                    c.max = std::max(c.max, x);
                }
                c.last = x;
                seen = true;
                broken = false;
            }
        }
    }
    // Also serves a window that falls between two rows: with rows at 0 s and 10 s and a view of 4
    // s to 5 s, lo equals hi, no column has a value, and the line still crosses from before to
    // after.
    if (hi < track.size() && seen && !broken) {
        const float v = track.value(channel, hi);
        if (!std::isnan(v))
            out.after = EdgePoint { track.time(hi), v };
    }
    // The edge before counts only when the line runs on from it into the view.
    const auto first = std::find_if(out.columns.begin(), out.columns.end(), [](const Column& c) { return c.any; });
    if (out.before && !(first == out.columns.end() ? out.after.has_value() : first->joined))
        out.before.reset();
}

std::vector<Span> spansIn(const Track& track, int channel, const Window& w)
{
    const auto& all = track.spans(channel);
    // Spans are in time order and do not overlap: the first that ends at or after from.
    auto it = std::lower_bound(all.begin(), all.end(), w.from, [](const Span& s, std::int64_t t) { return s.to < t; });
    std::vector<Span> out;
    for (; it != all.end() && it->from < w.to; ++it)
        out.push_back(*it);
    return out;
}

SeriesStats statsOf(const Track& track, int channel, std::int64_t from, std::int64_t to)
{
    SeriesStats s;
    const std::size_t n = track.size();
    if (n == 0)
        return s;
    if (const float v = track.value(channel, n - 1); !std::isnan(v))
        s.last = v;
    double sum = 0;
    for (std::size_t i = track.lowerBound(from), hi = track.lowerBound(to); i < hi; ++i) {
        const float v = track.value(channel, i);
        if (std::isnan(v))
            continue;
        if (s.count == 0)
            s.min = s.max = v;
        s.min = std::min(s.min, v);
        s.max = std::max(s.max, v);
        sum += v;
        ++s.count;
    }
    if (s.count)
        s.mean = sum / static_cast<double>(s.count);

    // Times relative to the newest row keep the sums small enough for doubles.
    const std::int64_t newest = track.time(n - 1);
    double k = 0, st = 0, sv = 0, stt = 0, stv = 0;
    for (std::size_t i = track.lowerBound(newest - SlopeWindowMs); i < n; ++i) {
        const float v = track.value(channel, i);
        if (std::isnan(v))
            continue;
        // Minutes before the newest row, so zero or negative. Values 20 at -1 and 21 at 0 give k
        // 2, st -1, sv 41, stt 1 and stv -20, hence d 1 and a slope of 1 °C per minute.
        const double t = static_cast<double>(track.time(i) - newest) / 60000.0;
        k += 1;
        st += t;
        sv += v;
        stt += t * t;
        stv += t * v;
    }
    const double d = k * stt - st * st;
    // d is zero when all the values share one time, and no slope exists then.
    if (k >= 2 && d > 1e-12)
        s.slopePerMinute = (k * stv - st * sv) / d;
    return s;
}

} // namespace vt58::trend
