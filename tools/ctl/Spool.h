#pragma once
// The samples a watch has taken and the broker has not yet acknowledged, oldest first, kept
// in a file of JSON lines so that a killed watch loses none: the next watch with the same
// file sends them first.
//
// The first line names the one destination the samples are for, the broker and the topic
// prefix ("# vt58ctl spool: mqtt://broker.plant:1883 vt58/station"): a spool is never sent
// anywhere else, and a file without that line is not a spool (it is never emptied).
// Each sample is one line, written whole with one write and flushed to the disk. A line the
// broker has acknowledged is overwritten with spaces in place (the line ends stay), so that
// the file is not rewritten at each acknowledgement; once nothing is left the file is cut back
// to its first line, while samples stay the acknowledged start is given back to the disk as a
// hole where the file system allows, and once what is left is small it is copied to a new
// file that takes the spool's place, so that a watch that never empties its spool does not
// grow it without bound. A line that is not a whole JSON object is never sent. Not
// thread-safe; the file is locked against a second watch.

#include "master/Session.h"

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

    // Opens the spool of destination (the broker and topic prefix, as the first line gives
    // them) or creates it (O_EXCL; a regular file, never through a link), and counts what an
    // earlier watch left in it; at most max lines are kept. A file without the first line is
    // taken only when it is empty or holds what a spool holds with the marks of one (lines
    // blanked or given back), or, with adoptBare, sample lines alone (the spools of earlier
    // vt58ctl, which had no first line). Exit 2 for a file that is not this destination's
    // spool, 1 when it cannot be used; the message says why, in a line.
    std::optional<master::Failure> open(
        const std::string& path, long max, const std::string& destination, bool adoptBare);
    // The first line of the spool of destination.
    static std::string headerOf(const std::string& destination);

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
    // An earlier spool without the first line that open() took on; the lines it held.
    bool adopted() const { return m_adopted; }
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
    // Replaces the file with the first line and what lies from offset on; why it could not.
    std::optional<std::string> rewriteFrom(std::uint64_t offset);
    std::string firstLine();
    // What an earlier file at the path holds, when it is not a spool: nothing when it is one.
    std::optional<std::string> notASpool(const std::string& firstLine, bool adoptBare);
    // Where the start may be given back to the disk: past the first line.
    std::uint64_t punchStart() const;

    int m_fd = -1;
    std::string m_path;
    std::string m_header; // with its line end
    bool m_adopted = false;
    bool m_rewriteFailed = false; // not tried again: the folder will not take a new file
    long m_max = 0;
    long m_live = 0;
    long m_dropped = 0;
    std::uint64_t m_end = 0; // the file's size
    std::uint64_t m_cursor = 0; // where the next line to hand out is looked for
    std::uint64_t m_punched = 0; // the end of what was given back as a hole
    std::uint64_t m_nextSeq = 0;
    std::deque<Out> m_out; // handed out, oldest first; m_out[i] has seq m_nextSeq - size + i
    std::string m_buffer; // file bytes from m_bufferAt, for reading lines
    std::uint64_t m_bufferAt = 0;
};

} // namespace vt58::ctl
