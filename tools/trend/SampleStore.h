#pragma once
// The samples of a trend, one track per module: times, the three temperatures and what each
// row is, kept in large blocks so that adding a sample allocates nothing of its own.

#include "record/Sample.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vt58::trend {

// The three series of a module, in this order everywhere.
enum Channel { Ch1 = 0, Ch2 = 1, ModuleTemp = 2, ChannelCount = 3 };

// Why a stretch of a series has no values.
enum class Mark : std::uint8_t {
    Open, // the thermocouple is open
    NoAnswer, // the module did not answer (or answered without values)
    PortLost, // the port hung up or does not open
};

// A stretch of rows without values: from its first row's time to the next row with a value,
// or to its last row's time while it goes on.
struct Span {
    std::int64_t from = 0;
    std::int64_t to = 0;
    Mark mark = Mark::NoAnswer;
    bool ongoing = true;
};

// One module's samples, in the order they were taken.
class Track {
public:
    static constexpr std::size_t BlockRows = 16384;
    // Rows per summary: a wide view reads one summary where it would read this many rows.
    static constexpr std::size_t ChunkRows = 64;

    // The values of a channel over ChunkRows rows from a multiple of ChunkRows.
    struct Summary {
        float min, max;
        bool anyValue; // a row with a value
        bool anyGap; // a row without one
    };

    Track(std::string port, int address);

    // Times that go back (a clock set back) are kept at the last time, so times never decrease.
    void append(const record::Sample& sample);

    const std::string& port() const { return m_port; }
    int address() const { return m_address; }
    // The last ID the module reported.
    std::optional<std::uint32_t> id() const { return m_id; }

    std::size_t size() const { return m_size; }
    std::int64_t time(std::size_t i) const { return block(i).time[i % BlockRows]; }
    // NaN where the row has no value for that channel.
    float value(int channel, std::size_t i) const { return block(i).value[channel][i % BlockRows]; }
    // The values of a channel from row i to the end of its block, as one run: n gets its length.
    const float* run(int channel, std::size_t i, std::size_t& n) const
    {
        n = std::min(BlockRows - i % BlockRows, m_size - i);
        return &block(i).value[channel][i % BlockRows];
    }
    // The summary of the chunk that row i (a multiple of ChunkRows) begins.
    const Summary& summary(int channel, std::size_t i) const
    {
        return block(i).summary[channel][i % BlockRows / ChunkRows];
    }
    // The first row at or after t; size() when there is none.
    std::size_t lowerBound(std::int64_t t) const;
    // The same, knowing that it lies at or after row from: quick when it is near.
    std::size_t lowerBoundFrom(std::int64_t t, std::size_t from) const;
    // A track's first block starts at ChunkRows and grows by this factor to a whole block.
    static constexpr std::size_t GrowthFactor = 4;
    // Times the first block of a track is allocated anew as it grows to a whole block.
    static constexpr int FirstBlockGrowths = [] {
        int n = 0;
        for (std::size_t rows = ChunkRows; rows < BlockRows; rows *= GrowthFactor)
            ++n;
        return n;
    }();
    // The bytes of ChunkRows rows and their summaries: a block holds whole chunks.
    static constexpr std::size_t ChunkBytes
        = (sizeof(std::int64_t) + sizeof(float) * ChannelCount) * ChunkRows + sizeof(Summary) * ChannelCount;
    // The bytes of a block of so many rows, for the memory figure.
    static std::size_t bytesFor(std::size_t rows) { return ChunkBytes * (rows / ChunkRows); }
    // The bytes of a whole block.
    static constexpr std::size_t BlockBytes = ChunkBytes * (BlockRows / ChunkRows);

    // The stretches without values of a channel: its own open spans and the module's.
    const std::vector<Span>& spans(int channel) const { return m_spans[channel]; }
    // Why the row's sample has no values, as the line or the module said it; empty for a row
    // with values, or one read back from a log (which does not keep it).
    std::string_view error(std::size_t i) const;

    // The bytes the blocks hold, for the memory figure.
    std::size_t bytes() const;

private:
    // The first row in [lo, hi) at or after t; hi when there is none.
    std::size_t searchRows(std::int64_t t, std::size_t lo, std::size_t hi) const;

    // Rows of a track in one allocation. A track's first block starts small and grows by
    // GrowthFactor up to BlockRows, so that a module seen a few times costs a few kB, not a
    // whole block; later blocks are whole from the start.
    struct Block {
        explicit Block(std::size_t rows);
        // The same rows in a block of more capacity.
        Block(const Block& from, std::size_t rows, std::size_t used);
        std::size_t capacity;
        std::unique_ptr<std::byte[]> memory;
        std::int64_t* time;
        float* value[ChannelCount];
        Summary* summary[ChannelCount];
    };
    // Growth lands on a whole block, never past it.
    static_assert([] {
        std::size_t rows = ChunkRows;
        while (rows < BlockRows)
            rows *= GrowthFactor;
        return rows == BlockRows;
    }());
    const Block& block(std::size_t i) const { return m_blocks[i / BlockRows]; }
    void mark(int channel, std::int64_t t, std::optional<Mark> mark);

    std::string m_port;
    int m_address;
    std::optional<std::uint32_t> m_id;
    // Blocks move as the list grows; the rows they point at stay where they are.
    std::vector<Block> m_blocks;
    std::size_t m_size = 0;
    std::array<std::vector<Span>, ChannelCount> m_spans;
    // The error lines of failed rows, in row order; a run of rows that failed alike is one entry.
    struct ErrorRun {
        std::size_t first, last;
        std::string text;
    };
    std::vector<ErrorRun> m_errors;
};

// Every module's track, in the order each module first appeared.
class SampleStore {
public:
    // The track of the sample's module, made on its first sample.
    Track& append(const record::Sample& sample);
    // The module's track, if it has one.
    const Track* find(std::string_view port, int address) const;
    const std::vector<std::unique_ptr<Track>>& tracks() const { return m_tracks; }
    std::size_t points() const;
    // The newest and oldest time over every track; 0 when empty.
    std::int64_t firstTime() const;
    std::int64_t lastTime() const;
    void clear()
    {
        m_tracks.clear();
        m_index.clear();
    }

private:
    // A module's key without a copy of its port name, for the lookup of every sample.
    struct Key {
        std::string_view port;
        int address;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const
        {
            return std::hash<std::string_view>()(k.port) * 31 + static_cast<std::size_t>(k.address);
        }
    };

    std::vector<std::unique_ptr<Track>> m_tracks;
    // The keys' ports are the tracks' own names, which live as long as the tracks.
    std::unordered_map<Key, std::size_t, KeyHash> m_index;
};

} // namespace vt58::trend
