/*
 * Keeps the samples of each module as columns of times and values, with side lists for gaps and
 * error texts. SampleStore::append finds or makes the module's track; Track::append then writes
 * the row into the last block, updates the chunk's summary, the spans and the error runs, and
 * counts the row last. Rows are only added at the end, and a row's index divides into block and
 * offset, which works because every block but the last is full.
 */
#include "SampleStore.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vt58::trend {

Track::Track(std::string port, int address)
    : m_port(std::move(port))
    , m_address(address)
{
}

Track::Block::Block(std::size_t rows)
    : capacity(rows)
    , memory(new std::byte[bytesFor(rows)])
{
    // Times first (8-byte aligned from new), then the floats and the summaries of 4-byte fields.
    std::byte* p = memory.get();
    // The memory is not initialised: a row or summary means something only once append has written
    // it. rows has to be a multiple of ChunkRows, or the last rows would have no summary.
    time = reinterpret_cast<std::int64_t*>(p);
    p += sizeof(std::int64_t) * rows;
    for (float*& v : value) {
        v = reinterpret_cast<float*>(p);
        p += sizeof(float) * rows;
    }
    for (Summary*& s : summary) {
        s = reinterpret_cast<Summary*>(p);
        p += sizeof(Summary) * (rows / ChunkRows);
    }
}

Track::Block::Block(const Block& from, std::size_t rows, std::size_t used)
    : Block(rows)
{
    std::copy_n(from.time, used, time);
    for (int c = 0; c < ChannelCount; ++c) {
        std::copy_n(from.value[c], used, value[c]);
        // Rounded up so that a chunk only partly filled keeps its summary: 65 used rows copy 2.
        std::copy_n(from.summary[c], (used + ChunkRows - 1) / ChunkRows, summary[c]);
    }
}

std::size_t Track::bytes() const
{
    std::size_t n = 0;
    for (const Block& b : m_blocks)
        n += bytesFor(b.capacity);
    return n;
}

std::string_view Track::error(std::size_t i) const
{
    // Finds the first run that starts after row i, so only the run before it can hold i. With runs
    // 3 to 5 and 9 to 9, row 6 lands on the first, whose last is 5, and gets an empty text.
    const auto it = std::upper_bound(
        m_errors.begin(), m_errors.end(), i, [](std::size_t row, const ErrorRun& e) { return row < e.first; });
    return it != m_errors.begin() && i <= std::prev(it)->last ? std::string_view(std::prev(it)->text)
                                                              : std::string_view();
}

// Called for each channel on every row; no mark means the row has a value. Gaps at 1000 and 2000
// followed by a value at 3000 leave one closed span from 1000 to 3000. A different mark closes the
// old span and opens the new one at the same time.
void Track::mark(int channel, std::int64_t t, std::optional<Mark> mark)
{
    auto& spans = m_spans[channel];
    const bool running = !spans.empty() && spans.back().ongoing;
    if (running && mark && spans.back().mark == *mark) {
        spans.back().to = t;
        return;
    }
    if (running) {
        spans.back().to = t;
        spans.back().ongoing = false;
    }
    if (mark)
        spans.push_back({ t, t, *mark, true });
}

void Track::append(const record::Sample& s)
{
    // A new track gets 64 rows, and its block is replaced at 64, 256, 1024 and 4096 until it holds
    // 16384. Replacing frees the old memory, so a pointer from run() must not be kept across an
    // append.
    if (m_size == m_blocks.size() * BlockRows)
        m_blocks.emplace_back(m_blocks.empty() ? ChunkRows : BlockRows);
    else if (m_size % BlockRows == m_blocks.back().capacity)
        m_blocks.back() = Block(m_blocks.back(), GrowthFactor * m_blocks.back().capacity, m_size % BlockRows);
    std::int64_t t = s.timeMs;
    // The binary searches over the rows depend on this order.
    if (m_size > 0)
        t = std::max(t, time(m_size - 1));
    Block& b = m_blocks.back();
    const std::size_t k = m_size % BlockRows;
    b.time[k] = t;
    // In the order of Channel, since c indexes both.
    const record::Reading* readings[] = { &s.ch1, &s.ch2, &s.module };
    const bool answered = s.answered();
    for (int c = 0; c < ChannelCount; ++c) {
        const record::Reading& r = *readings[c];
        const bool has = answered && r.hasValue();
        const float v = has ? static_cast<float>(r.temp) : std::numeric_limits<float>::quiet_NaN();
        b.value[c][k] = v;
        Summary& sum = b.summary[c][k / ChunkRows];
        if (k % ChunkRows == 0)
            sum = { v, v, false, false };
        if (has) {
            // The chunk's first row may have put a NaN into min and max, and std::min would keep
            // it; the first real value therefore replaces both.
            sum.min = sum.anyValue ? std::min(sum.min, v) : v;
            sum.max = sum.anyValue ? std::max(sum.max, v) : v;
            sum.anyValue = true;
        } else {
            sum.anyGap = true;
        }
        std::optional<Mark> why;
        if (!answered)
            why = s.status == record::status::PortLost ? Mark::PortLost : Mark::NoAnswer;
        else if (!has)
            why = r.open ? Mark::Open : Mark::NoAnswer;
        mark(c, t, why);
    }
    if (s.id)
        m_id = s.id;
    if (!answered && !s.error.empty()) {
        // Only adjacent rows with the same text share a run; a good row between two equal failures
        // starts a new entry.
        if (!m_errors.empty() && m_errors.back().last + 1 == m_size && m_errors.back().text == s.error)
            m_errors.back().last = m_size;
        else
            m_errors.push_back({ m_size, m_size, s.error });
    }
    // Last, because m_size is the index of the new row in everything above.
    ++m_size;
}

std::size_t Track::searchRows(std::int64_t t, std::size_t lo, std::size_t hi) const
{
    // Rows before lo are earlier than t, and rows from hi on are not.
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (time(mid) < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::size_t Track::lowerBound(std::int64_t t) const
{
    return searchRows(t, 0, m_size);
}

std::size_t Track::lowerBoundFrom(std::int64_t t, std::size_t from) const
{
    // Steps that double from `from` until one passes t, then a binary search of the last step.
    std::size_t lo = from, step = 1;
    // From row 10 to a target at row 20 this probes 11, 13, 17 and 25, then searches rows 18 to
    // 25.
    while (lo < m_size && time(lo) < t) {
        const std::size_t next = std::min(m_size, lo + step);
        if (next == m_size || time(next) >= t)
            return searchRows(t, lo + 1, next);
        lo = next;
        step *= 2;
    }
    return lo;
}

Track& SampleStore::append(const record::Sample& s)
{
    auto it = m_index.find(Key { s.port, s.address });
    if (it == m_index.end()) {
        m_tracks.push_back(std::make_unique<Track>(s.port, s.address));
        // The key views the track's own port name, not the sample's, which may be gone after this
        // call. Tracks are held by pointer, so the name stays in place as the list grows.
        it = m_index.emplace(Key { m_tracks.back()->port(), s.address }, m_tracks.size() - 1).first;
    }
    Track& t = *m_tracks[it->second];
    t.append(s);
    return t;
}

const Track* SampleStore::find(std::string_view port, int address) const
{
    const auto it = m_index.find(Key { port, address });
    return it == m_index.end() ? nullptr : m_tracks[it->second].get();
}

std::size_t SampleStore::points() const
{
    std::size_t n = 0;
    for (const auto& t : m_tracks)
        n += t->size() * ChannelCount;
    return n;
}

std::int64_t SampleStore::firstTime() const
{
    std::int64_t first = 0;
    bool any = false;
    for (const auto& t : m_tracks)
        if (t->size() > 0) {
            first = any ? std::min(first, t->time(0)) : t->time(0);
            any = true;
        }
    return first;
}

std::int64_t SampleStore::lastTime() const
{
    std::int64_t last = 0;
    bool any = false;
    for (const auto& t : m_tracks)
        if (t->size() > 0) {
            last = any ? std::max(last, t->time(t->size() - 1)) : t->time(t->size() - 1);
            any = true;
        }
    return last;
}

} // namespace vt58::trend
