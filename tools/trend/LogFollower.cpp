/*
 * Opens a log read-only and turns its whole lines into samples in a store, with each readMore()
 * going on from the byte where the last one ended. The first line becomes the CSV reader and the
 * rows after it are read through that. The offset, the buffered unfinished line and the reader
 * belong together, so restart() resets all three, on a fresh open and when the file has shrunk.
 * Until open() has succeeded, readMore() returns an empty progress.
 */
#include "LogFollower.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vt58::trend {

namespace {
constexpr std::size_t ChunkBytes = 1 << 20;
// A line longer than this is not a row of ours; it is skipped rather than held without end.
constexpr std::size_t MaxLineBytes = 64 * 1024;
} // namespace

LogFollower::~LogFollower()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<LogProblem> LogFollower::open(const std::string& path)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_path = path;
    auto cannot = [](int error) {
        LogProblem p;
        p.error = error;
        return p;
    };
    // A handle on the name that opens nothing, looked at, then opened through that handle
    // only once it is known to be a regular file: no name swapped in between is opened.
    const int handle = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (handle < 0)
        return cannot(errno);
    struct stat st { };
    if (::fstat(handle, &st) != 0) {
        const int error = errno;
        ::close(handle);
        return cannot(error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(handle);
        LogProblem p;
        p.kind = LogProblem::Kind::NotAFile;
        p.what = host::kindOf(st.st_mode);
        return p;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(handle);
    const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // Kept at once, since closing the handle may overwrite errno.
    const int error = errno;
    ::close(handle);
    if (fd < 0)
        return cannot(error);
    m_fd = fd;
    restart();
    return std::nullopt;
}

namespace {
// The columns a watch log must have, beside its time, to say whose values a row holds.
std::optional<LogProblem> notAWatchLog(std::string_view header)
{
    // With CRLF line ends the last column would otherwise be compared as "address\r" and be taken
    // for missing.
    if (!header.empty() && header.back() == '\r')
        header.remove_suffix(1);
    std::vector<std::string> cells;
    record::csv::splitRow(header, cells);
    auto has = [&](std::string_view name) { return std::find(cells.begin(), cells.end(), name) != cells.end(); };
    LogProblem p;
    p.kind = LogProblem::Kind::NotAWatchLog;
    if (!has("address"))
        p.missing.emplace_back("address");
    // One reading column of any channel is enough; when there is none, ch1.temp alone is named for
    // the whole group.
    if (!has("ch1.temp") && !has("ch2.temp") && !has("module.temp") && !has("ch1.raw") && !has("ch2.raw")
        && !has("module.raw"))
        p.missing.emplace_back("ch1.temp");
    if (p.missing.empty())
        return std::nullopt;
    p.applyReport = has("result") && std::any_of(cells.begin(), cells.end(), [](const std::string& c) {
        return c.size() > 4 && c.ends_with(".old");
    });
    return p;
}
} // namespace

void LogFollower::restart()
{
    m_offset = 0;
    m_buffer.clear();
    m_reader.reset();
}

LogFollower::Progress LogFollower::readMore(SampleStore& store)
{
    Progress p;
    if (m_fd < 0)
        return p;
    struct stat st { };
    // A size below the offset means that the rows in the store are no longer those of the file:
    // with 5000 bytes read and 1200 left, the store is emptied and this same call reads again from
    // byte 0.
    if (::fstat(m_fd, &st) == 0 && st.st_size < m_offset) {
        store.clear();
        restart();
        p.restarted = true;
    }
    m_chunk.resize(ChunkBytes);
    for (;;) {
        const ssize_t n = ::pread(m_fd, m_chunk.data(), m_chunk.size(), m_offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        m_offset += n;
        m_buffer.append(m_chunk.data(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        // Takes whole lines only. From "a\nb\nc" it takes "a" and "b" and ends with start at 4, so
        // the erase below leaves "c" for the next bytes to complete.
        for (std::size_t end; (end = m_buffer.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string_view line(m_buffer.data() + start, end - start);
            if (!m_reader) {
                m_reader = record::csv::Reader::fromHeader(line);
                if (!m_reader) {
                    p.error = LogProblem();
                    p.error->kind = LogProblem::Kind::NoHeader;
                } else if (auto problem = notAWatchLog(line)) {
                    p.error = std::move(problem);
                    m_reader.reset();
                }
                if (p.error) {
                    m_buffer.clear();
                    return p;
                }
                continue;
            }
            // With MaxModules tracks in the store, a module already there still gets its rows and
            // only a new one is turned away. Empty lines are passed over without being counted as
            // skipped.
            if (m_reader->read(line, m_sample) && m_sample.address >= 0 && m_sample.address <= HighestAddress
                && (store.tracks().size() < MaxModules || store.find(m_sample.port, m_sample.address))) {
                store.append(m_sample);
                ++p.rows;
            } else if (!line.empty()) {
                ++p.skipped;
            }
        }
        m_buffer.erase(0, start);
        // Measured after the whole lines are gone, so that only the unfinished tail counts and a
        // full chunk of short rows never trips it.
        if (m_buffer.size() > MaxLineBytes) {
            m_buffer.clear();
            ++p.skipped;
        }
    }
    return p;
}

} // namespace vt58::trend
