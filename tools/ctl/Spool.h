#pragma once
// The samples a watch has taken and the broker has not yet acknowledged, oldest first, kept
// in a file of JSON lines so that a killed watch loses none: the next watch with the same
// file sends them first.
//
// Each sample is one line, written whole with one write and flushed to the disk. A line the
// broker has acknowledged is overwritten with spaces in place (the line ends stay), so that
// the file never has to be rewritten; once nothing is left the file is emptied, and while
// samples stay the acknowledged start is given back to the disk as a hole where the file
// system allows. A line that is not a whole JSON object is never sent. Not thread-safe; the
// file is locked against a second watch.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vt58::ctl {

class Spool {
public:
    Spool() = default;
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Opens or creates the file (a regular file, never through a link) and counts what an
    // earlier watch left in it; at most max lines are kept. The error says why not, in a line.
    std::optional<std::string> open(const std::string& path, long max);

    // Appends one sample line (no line end), flushed to the disk before it returns unless
    // flush is false (the caller then calls flush() itself, on a thread that may wait for the
    // disk). Past the bound the oldest line not handed out is dropped. On error the file is
    // as before.
    std::optional<std::string> append(std::string_view line, bool flush = true);
    // Flushes what was appended to the disk; the reason when that failed. Safe on another
    // thread than the one that appends, once open() has returned.
    std::optional<std::string> flush() const;

    struct Entry {
        std::uint64_t seq;
        std::string line;
    };
    // The oldest line not yet handed out; it stays in the file until acknowledged.
    std::optional<Entry> next();
    // The broker has the line handed out as seq.
    void acknowledge(std::uint64_t seq);

    // Lines kept: handed out and not acknowledged, and not yet handed out.
    long size() const { return m_live; }
    long handedOut() const { return static_cast<long>(m_out.size()); }
    // Lines dropped for the bound since open.
    long dropped() const { return m_dropped; }
    const std::string& path() const { return m_path; }

private:
    struct Out {
        std::uint64_t offset;
        std::uint32_t length; // with the line end
        bool acknowledged;
    };
    // The next whole line at or after offset: its start and length with the line end, and
    // whether it is a sample; nothing at the end of the file.
    struct Line {
        std::uint64_t offset;
        std::uint32_t length;
        bool sample;
    };
    std::optional<Line> lineAt(std::uint64_t offset);
    std::string_view bytes(std::uint64_t offset, std::uint32_t length);
    void blank(std::uint64_t offset, std::uint32_t length);
    void overwrite(std::uint64_t offset, const std::string& text);
    bool dropOldest();
    void released();

    int m_fd = -1;
    std::string m_path;
    long m_max = 0;
    long m_live = 0;
    long m_dropped = 0;
    std::uint64_t m_end = 0; // the file's size
    std::uint64_t m_cursor = 0; // where the next line to hand out is looked for
    std::uint64_t m_punched = 0; // bytes at the start given back as a hole
    std::uint64_t m_nextSeq = 0;
    std::deque<Out> m_out; // handed out, oldest first; m_out[i] has seq m_nextSeq - size + i
    std::string m_buffer; // file bytes from m_bufferAt, for reading lines
    std::uint64_t m_bufferAt = 0;
};

} // namespace vt58::ctl
