#include "Spool.h"

#include "host/NewFile.h"
#include "record/SampleCsv.h"
#include "record/SampleJson.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt58::ctl {

namespace {
// A sample line is far shorter; anything longer is not one of ours.
constexpr std::uint32_t LongestLine = 4096;
constexpr std::size_t ReadChunk = 64 * 1024;
// The acknowledged start is given back to the disk in steps of this size.
constexpr std::uint64_t PunchStep = 1024 * 1024;

constexpr const char* HeaderStart = "# vt58ctl spool: ";
// Once the acknowledged start is this long and what follows this short, the rest is copied
// to a new spool.
constexpr std::uint64_t RewriteAfter = 1024 * 1024;
constexpr std::uint64_t RewriteAtMost = 64 * 1024;

std::string reason(int error)
{
    return error == ENOSPC ? std::string("the disk is full") : std::strerror(error);
}

// A file's text as a message may show it: control bytes as '?', at most 60 bytes.
std::string printable(std::string_view text)
{
    std::string out(text.substr(0, 60));
    if (text.size() > 60) {
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
            out.pop_back();
        if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0)
            out.pop_back();
        out += "...";
    }
    for (char& c : out)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
            c = '?';
    return out;
}
} // namespace

Spool::~Spool()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string Spool::headerOf(const std::string& destination)
{
    return std::string(HeaderStart) + destination;
}

std::optional<master::Failure> Spool::open(
    const std::string& path, long max, const std::string& destination, bool adoptBare)
{
    m_path = path;
    m_max = max;
    m_header = headerOf(destination) + "\n";
    const auto unusable = [&](const std::string& why) {
        return master::Failure { master::exitcode::FileError, why, "spool" };
    };
    const auto refused = [&](const std::string& why) {
        return master::Failure { master::exitcode::Usage, why, "spool" };
    };
    // O_NONBLOCK: a FIFO planted at the path must not hold the watch in open().
    constexpr int Flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    m_fd = ::open(path.c_str(), Flags);
    if (m_fd < 0 && errno == ENOENT)
        m_fd = ::open(path.c_str(), Flags | O_CREAT | O_EXCL, 0600);
    if (m_fd < 0) {
        const int error = errno;
        if (error == ELOOP) {
            char target[PATH_MAX] {};
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
            return unusable("the spool " + path + " is a symbolic link, which is never followed"
                + (n > 0 ? ": give --mqtt-spool " + std::string(target, static_cast<std::size_t>(n)) + " instead"
                         : std::string()));
        }
        return unusable("cannot open the spool " + path + ": " + reason(error));
    }
    struct stat st { };
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return unusable("the spool " + path + " is not a regular file: give a file for --mqtt-spool");
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
        return unusable("the spool " + path + " is in use by another watch: give each watch a spool of its own");
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    m_end = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t headerLength = m_header.size();
    std::uint64_t at = headerLength;
    if (m_end == 0) {
        if (::pwrite(m_fd, m_header.data(), m_header.size(), 0) != static_cast<ssize_t>(m_header.size())) {
            const int error = errno;
            [[maybe_unused]] const int t = ::ftruncate(m_fd, 0);
            return unusable("cannot write the spool " + path + ": " + reason(error));
        }
        m_end = headerLength;
    } else if (std::string head = firstLine(); head + "\n" == m_header) {
        // A spool of this destination.
    } else if (head.rfind(HeaderStart, 0) == 0) {
        return refused("the spool " + path + " holds samples for " + printable(head.substr(std::strlen(HeaderStart)))
            + ", not for " + destination + ": give each broker and topic prefix a spool of its own");
    } else if (auto what = notASpool(head, adoptBare)) {
        return refused(path + " " + *what
            + ": --mqtt-spool takes a spool of vt58ctl's, which it empties as the broker takes "
              "the samples: give a new file");
    } else {
        m_adopted = true;
        at = 0;
    }
    char last = '\n';
    if (::pread(m_fd, &last, 1, static_cast<off_t>(m_end - 1)) == 1 && last != '\n') {
        // Whatever was cut off there stays a line of its own, never glued to the next sample.
        if (::pwrite(m_fd, "\n", 1, static_cast<off_t>(m_end)) != 1)
            return unusable("cannot write the spool " + path + ": " + reason(errno));
        ++m_end;
    }
    if (!m_adopted) {
        // What was given back to the disk was acknowledged: the scan starts where data does.
        const off_t data = ::lseek(m_fd, static_cast<off_t>(punchStart()), SEEK_DATA);
        if (data > static_cast<off_t>(punchStart()))
            at = m_punched = static_cast<std::uint64_t>(data);
        else if (data < 0 && errno == ENXIO && m_end > punchStart())
            at = m_punched = m_end;
    }
    m_cursor = m_end;
    bool first = true;
    while (const auto line = lineAt(at)) {
        at = line->offset + line->length;
        if (!line->sample)
            continue;
        if (first)
            m_cursor = line->offset;
        first = false;
        ++m_live;
    }
    if (m_adopted)
        if (auto error = rewriteFrom(m_cursor))
            return unusable("cannot give the spool " + path + " of an earlier vt58ctl its first line: " + *error);
    while (m_live > m_max && dropOldest()) { }
    released();
    return std::nullopt;
}

std::string Spool::firstLine()
{
    std::string head(std::max<std::size_t>(4096, m_header.size()), '\0');
    const ssize_t n = ::pread(m_fd, head.data(), head.size(), 0);
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return head.substr(0, head.find('\n'));
}

std::optional<std::string> Spool::notASpool(const std::string& firstLine, bool adoptBare)
{
    // An earlier vt58ctl's spool: samples, lines blanked once acknowledged, and zeros where
    // their start was given back to the disk; only the last line may be cut short.
    const off_t data = ::lseek(m_fd, 0, SEEK_DATA);
    bool marked = data != 0;
    for (auto line = lineAt(0); line; line = lineAt(line->offset + line->length)) {
        const bool last = line->offset + line->length >= m_end;
        const bool whole = line->length <= LongestLine;
        const std::string_view text = whole ? bytes(line->offset, line->length) : std::string_view();
        const std::string_view body = text.substr(0, text.find('\n'));
        if (line->sample && record::json::originOf(body)) {
            // The marks come first, where the oldest samples were: a file of samples alone is
            // known at its first line, however long it is.
            if (!marked && !adoptBare)
                return std::string("holds samples without a spool's first line, as a watch's JSON output does");
            continue;
        }
        if (whole && body.find_first_not_of(std::string_view(" \0", 2)) == std::string_view::npos) {
            marked = true;
            continue;
        }
        if (last && whole && text.back() != '\n' && body.front() == '{')
            continue;
        if (firstLine.rfind(record::csv::Header, 0) == 0)
            return std::string("is a watch log (CSV)");
        return "holds '" + printable(firstLine) + "', which is not a spool";
    }
    if (marked || adoptBare)
        return std::nullopt;
    return "holds '" + printable(firstLine) + "', which is not a spool";
}

std::optional<std::string> Spool::append(std::string_view line, bool flush)
{
    std::string text(line);
    text += '\n';
    const ssize_t n = ::pwrite(m_fd, text.data(), text.size(), static_cast<off_t>(m_end));
    const int error = errno;
    if (n != static_cast<ssize_t>(text.size()) || (flush && ::fdatasync(m_fd) != 0)) {
        const int why = n < 0 ? error : (n != static_cast<ssize_t>(text.size()) ? ENOSPC : errno);
        // A part of a line would be taken for a whole one by nothing, but it wastes the file.
        [[maybe_unused]] const int t = ::ftruncate(m_fd, static_cast<off_t>(m_end));
        return "cannot write the spool " + m_path + ": " + reason(why);
    }
    m_end += text.size();
    ++m_live;
    while (m_live > m_max && dropOldest()) { }
    return std::nullopt;
}

std::optional<std::string> Spool::flush() const
{
    if (::fdatasync(m_fd) != 0)
        return "cannot flush the spool " + m_path + " to the disk: " + reason(errno);
    return std::nullopt;
}

bool Spool::dropOldest()
{
    auto oldest = lineAt(m_cursor);
    for (; oldest && !oldest->sample; oldest = lineAt(oldest->offset + oldest->length)) { }
    if (!oldest)
        return false;
    blank(oldest->offset, oldest->length);
    m_cursor = oldest->offset + oldest->length;
    --m_live;
    ++m_dropped;
    return true;
}

std::optional<Spool::Entry> Spool::next()
{
    for (auto line = lineAt(m_cursor); line; line = lineAt(line->offset + line->length)) {
        m_cursor = line->offset + line->length;
        if (!line->sample)
            continue;
        m_out.push_back({ line->offset, line->length, false });
        return Entry { m_nextSeq++, std::string(bytes(line->offset, line->length - 1)) };
    }
    return std::nullopt;
}

void Spool::acknowledge(std::uint64_t seq)
{
    const std::uint64_t first = m_nextSeq - m_out.size();
    if (seq < first || seq >= m_nextSeq)
        return;
    m_out[seq - first].acknowledged = true;
    if (!m_out.front().acknowledged)
        return;
    // The acknowledged lines at the front, blanked with one write while they lie side by side.
    std::uint64_t runAt = m_out.front().offset;
    std::string run;
    while (!m_out.empty() && m_out.front().acknowledged) {
        const Out o = m_out.front();
        if (o.offset != runAt + run.size()) {
            overwrite(runAt, run);
            runAt = o.offset;
            run.clear();
        }
        run.append(o.length - 1, ' ');
        run += '\n';
        m_out.pop_front();
        --m_live;
    }
    overwrite(runAt, run);
    released();
}

std::optional<Spool::Line> Spool::lineAt(std::uint64_t offset)
{
    if (offset >= m_end)
        return std::nullopt;
    auto inBuffer = [&] {
        if (offset < m_bufferAt || offset >= m_bufferAt + m_buffer.size())
            return std::string::npos;
        return m_buffer.find('\n', offset - m_bufferAt);
    };
    std::size_t newline = inBuffer();
    if (newline == std::string::npos) {
        m_buffer.resize(ReadChunk);
        const ssize_t n = ::pread(m_fd, m_buffer.data(), ReadChunk, static_cast<off_t>(offset));
        m_buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        m_bufferAt = offset;
        newline = inBuffer();
    }
    if (newline == std::string::npos) {
        // Longer than a chunk: not a sample; find where it ends.
        std::uint64_t at = offset + m_buffer.size();
        for (; at < m_end; at += ReadChunk) {
            m_buffer.resize(ReadChunk);
            const ssize_t n = ::pread(m_fd, m_buffer.data(), ReadChunk, static_cast<off_t>(at));
            m_buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            m_bufferAt = at;
            if (const auto nl = m_buffer.find('\n'); nl != std::string::npos)
                return Line { offset,
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(at + nl + 1 - offset, UINT32_MAX)), false };
            if (m_buffer.empty())
                break;
        }
        return Line { offset, static_cast<std::uint32_t>(std::min<std::uint64_t>(m_end - offset, UINT32_MAX)), false };
    }
    const std::size_t start = offset - m_bufferAt;
    const auto length = static_cast<std::uint32_t>(newline + 1 - start);
    const bool sample = length >= 3 && length <= LongestLine && m_buffer[start] == '{' && m_buffer[newline - 1] == '}';
    return Line { offset, length, sample };
}

std::string_view Spool::bytes(std::uint64_t offset, std::uint32_t length)
{
    return std::string_view(m_buffer).substr(offset - m_bufferAt, length);
}

void Spool::blank(std::uint64_t offset, std::uint32_t length)
{
    std::string spaces(length - 1, ' ');
    spaces += '\n';
    overwrite(offset, spaces);
}

void Spool::overwrite(std::uint64_t offset, const std::string& text)
{
    if (text.empty())
        return;
    // A blank that does not reach the disk only means that line is sent once more.
    [[maybe_unused]] const ssize_t n = ::pwrite(m_fd, text.data(), text.size(), static_cast<off_t>(offset));
    if (offset < m_bufferAt + m_buffer.size() && offset + text.size() > m_bufferAt)
        m_buffer.clear();
}

std::uint64_t Spool::punchStart() const
{
    return (m_header.size() + 4095) & ~std::uint64_t(4095);
}

void Spool::released()
{
    const std::uint64_t headerLength = m_header.size();
    if (m_live == 0 && m_out.empty()) {
        if (m_end > headerLength && ::ftruncate(m_fd, static_cast<off_t>(headerLength)) == 0) {
            m_end = m_cursor = headerLength;
            m_punched = 0;
            m_buffer.clear();
            m_bufferAt = 0;
        }
        return;
    }
    const std::uint64_t head = m_out.empty() ? m_cursor : m_out.front().offset;
    if (head - headerLength >= RewriteAfter && m_end - head <= RewriteAtMost && !m_rewriteFailed) {
        m_rewriteFailed = rewriteFrom(head).has_value();
        if (!m_rewriteFailed)
            return;
    }
    const std::uint64_t upTo = head & ~std::uint64_t(4095);
    const std::uint64_t from = std::max(m_punched, punchStart());
    if (upTo >= from + PunchStep) {
        // Not every file system can; then the start stays until the spool is empty or copied.
        ::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
            static_cast<off_t>(upTo - from));
        m_punched = upTo;
    }
}

std::optional<std::string> Spool::rewriteFrom(std::uint64_t offset)
{
    // A new file beside the spool, renamed over it once whole and on the disk: a kill at any
    // moment leaves the old spool or the new one.
    std::string tmp;
    const std::string base = m_path.substr(m_path.rfind('/') + 1);
    const int out = host::createTemporary(host::folderOf(m_path), base, tmp);
    if (out < 0)
        return std::string(reason(errno));
    // Reading too, for the lines to hand out; the descriptor created writes only.
    const int fd = ::open(("/proc/self/fd/" + std::to_string(out)).c_str(), O_RDWR | O_CLOEXEC);
    int error = errno;
    ::close(out);
    bool ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && host::writeAll(fd, m_header);
    std::string chunk;
    for (std::uint64_t at = offset; ok && at < m_end;) {
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(ReadChunk, m_end - at)));
        const ssize_t n = ::pread(m_fd, chunk.data(), chunk.size(), static_cast<off_t>(at));
        ok = n > 0 && host::writeAll(fd, std::string_view(chunk.data(), static_cast<std::size_t>(n)));
        at += n > 0 ? static_cast<std::uint64_t>(n) : 0;
    }
    ok = ok && ::fdatasync(fd) == 0 && ::rename(tmp.c_str(), m_path.c_str()) == 0;
    if (!ok) {
        error = fd < 0 ? error : errno;
        ::unlink(tmp.c_str());
        if (fd >= 0)
            ::close(fd);
        return std::string(reason(error));
    }
    // The new file takes the descriptor's number, which the flushing thread may be using.
    ::dup2(fd, m_fd);
    ::close(fd);
    const auto moved = [&](std::uint64_t at) { return at - offset + m_header.size(); };
    for (Out& o : m_out)
        o.offset = moved(o.offset);
    m_cursor = moved(m_cursor);
    m_end = moved(m_end);
    m_punched = 0;
    m_buffer.clear();
    m_bufferAt = 0;
    return std::nullopt;
}

} // namespace vt58::ctl
