#include "Spool.h"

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

std::string reason(int error)
{
    return error == ENOSPC ? std::string("the disk is full") : std::strerror(error);
}
} // namespace

Spool::~Spool()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<std::string> Spool::open(const std::string& path, long max)
{
    m_path = path;
    m_max = max;
    // O_NONBLOCK: a FIFO planted at the path must not hold the watch in open().
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (m_fd < 0) {
        const int error = errno;
        if (error == ELOOP) {
            char target[PATH_MAX] {};
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
            return "the spool " + path + " is a symbolic link, which is never followed"
                + (n > 0 ? ": give --mqtt-spool " + std::string(target, static_cast<std::size_t>(n)) + " instead"
                         : std::string());
        }
        return "cannot open the spool " + path + ": " + reason(error);
    }
    struct stat st { };
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return "the spool " + path + " is not a regular file: give a file for --mqtt-spool";
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
        return "the spool " + path + " is in use by another watch: give each watch a spool of its own";
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    m_end = static_cast<std::uint64_t>(st.st_size);
    char last = '\n';
    if (m_end > 0 && ::pread(m_fd, &last, 1, static_cast<off_t>(m_end - 1)) == 1 && last != '\n') {
        // Whatever was cut off there stays a line of its own, never glued to the next sample.
        if (::pwrite(m_fd, "\n", 1, static_cast<off_t>(m_end)) != 1)
            return "cannot write the spool " + path + ": " + reason(errno);
        ++m_end;
    }
    const off_t data = ::lseek(m_fd, 0, SEEK_DATA);
    m_punched = data > 0 ? static_cast<std::uint64_t>(data) : (data < 0 && errno == ENXIO ? m_end : 0);
    m_cursor = m_end;
    bool first = true;
    std::uint64_t at = m_punched;
    while (const auto line = lineAt(at)) {
        at = line->offset + line->length;
        if (!line->sample)
            continue;
        if (first)
            m_cursor = line->offset;
        first = false;
        ++m_live;
    }
    while (m_live > m_max && dropOldest()) { }
    released();
    return std::nullopt;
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

void Spool::released()
{
    if (m_live == 0 && m_out.empty()) {
        if (m_end > 0 && ::ftruncate(m_fd, 0) == 0) {
            m_end = m_cursor = m_punched = 0;
            m_buffer.clear();
            m_bufferAt = 0;
        }
        return;
    }
    const std::uint64_t head = m_out.empty() ? m_cursor : m_out.front().offset;
    const std::uint64_t upTo = head & ~std::uint64_t(4095);
    if (upTo >= m_punched + PunchStep) {
        // Not every file system can; then the start stays until the spool is empty.
        ::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(upTo));
        m_punched = upTo;
    }
}

} // namespace vt58::ctl
