#include "CsvLog.h"

#include "record/SampleCsv.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt58::trend {

CsvLog::~CsvLog()
{
    close();
}

void CsvLog::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

std::optional<std::string> CsvLog::open(const std::string& path)
{
    close();
    m_path = path;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return "cannot write " + path + ": " + std::strerror(errno);
    auto refuse = [&](const std::string& why) {
        ::close(fd);
        return std::optional<std::string>(why);
    };
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(path + " is not a regular file: choose a file name for the log");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return refuse(path + " is being written by another program: choose another file");
    if (st.st_size > 0) {
        // The first line only, bounded: a file without a line end there is not a log of ours.
        char head[256];
        const ssize_t n = ::pread(fd, head, sizeof head, 0);
        const std::string text(head, n > 0 ? static_cast<std::size_t>(n) : 0);
        std::string first = text.substr(0, text.find('\n'));
        if (!first.empty() && first.back() == '\r')
            first.pop_back();
        if (first != record::csv::Header)
            return refuse(path + " has the header '" + first.substr(0, 120) + "', not '"
                + std::string(record::csv::Header) + "': choose a new file");
        // A row cut short by a crash is ended, so that the next row starts on its own line.
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n' && ::write(fd, "\n", 1) != 1)
            return refuse("cannot write " + path + ": " + std::strerror(errno));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    if (st.st_size == 0 && !writeLine(std::string(record::csv::Header))) {
        close();
        return "cannot write " + path + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

bool CsvLog::writeLine(const std::string& line)
{
    m_line = line;
    m_line += '\n';
    struct stat st { };
    if (::fstat(m_fd, &st) != 0)
        return false;
    ssize_t n;
    do
        n = ::write(m_fd, m_line.data(), m_line.size());
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(m_line.size()))
        return ::fdatasync(m_fd) == 0;
    // Whole rows only: half a row would glue the next run's first row onto it.
    const int error = n < 0 ? errno : ENOSPC;
    [[maybe_unused]] const bool takenBack = n <= 0 || ::ftruncate(m_fd, st.st_size) == 0;
    errno = error;
    return false;
}

bool CsvLog::append(const record::Sample& sample)
{
    return m_fd >= 0 && writeLine(record::csv::row(sample));
}

} // namespace vt58::trend
