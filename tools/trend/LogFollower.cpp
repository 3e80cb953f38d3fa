#include "LogFollower.h"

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

std::optional<std::string> LogFollower::open(const std::string& path)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_path = path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return "cannot open " + path + ": " + std::strerror(errno);
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return path + " is not a regular file";
    }
    m_fd = fd;
    restart();
    return std::nullopt;
}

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
        for (std::size_t end; (end = m_buffer.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string_view line(m_buffer.data() + start, end - start);
            if (!m_reader) {
                m_reader = record::csv::Reader::fromHeader(line);
                if (!m_reader) {
                    p.error = m_path + " does not begin with a header that names a time column";
                    m_buffer.clear();
                    return p;
                }
                continue;
            }
            if (m_reader->read(line, m_sample)) {
                store.append(m_sample);
                ++p.rows;
            } else if (!line.empty()) {
                ++p.skipped;
            }
        }
        m_buffer.erase(0, start);
        if (m_buffer.size() > MaxLineBytes) {
            m_buffer.clear();
            ++p.skipped;
        }
    }
    return p;
}

} // namespace vt58::trend
