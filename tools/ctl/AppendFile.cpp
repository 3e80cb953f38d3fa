/*
 * Keeps one descriptor for a log: open() checks and stores it, append() uses it for each row and
 * the destructor closes it. Failures come back as text. append() takes the file's size anew under
 * the lock, and from it decides whether the header or a line end goes first and where to cut back
 * after a failed write.
 */
#include "AppendFile.h"

#include "SafeFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt58::ctl {

AppendFile::~AppendFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<std::string> AppendFile::open(const std::string& path, std::string_view header)
{
    m_path = path;
    m_header = header;
    // Not blocking: a FIFO without a reader would hold the open for ever.
    // Read too, to see whether the file ends in a line end.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat st { };
    if (fd < 0) {
        const int error = errno;
        // O_NOFOLLOW gives ELOOP for a link and a socket gives ENXIO, so lstat() looks at the
        // entry itself to say what it is.
        if ((error == ELOOP || error == ENXIO) && ::lstat(path.c_str(), &st) == 0)
            if (auto why = notARegularFile(path, st))
                return why;
        return "cannot write " + path + ": " + std::strerror(error);
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (auto why = notARegularFile(path, st))
            return why;
        return "cannot write " + path + ": " + std::strerror(errno);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Stored only after the checks, so isOpen() is true for a regular file alone.
    m_fd = fd;
    return std::nullopt;
}

std::optional<std::string> AppendFile::append(std::string_view row)
{
    if (m_fd < 0)
        return "cannot write " + m_path + ": it is not open";
    ::flock(m_fd, LOCK_EX);
    struct stat st { };
    std::optional<std::string> error;
    if (::fstat(m_fd, &st) != 0) {
        error = "cannot write " + m_path + ": " + std::strerror(errno);
    } else {
        std::string text;
        char last = '\n';
        if (st.st_size == 0)
            text = m_header + "\n";
        else if (::pread(m_fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            text = "\n";
        text.append(row);
        text += '\n';
        const ssize_t n = ::write(m_fd, text.data(), text.size());
        if (n != static_cast<ssize_t>(text.size()) || ::fdatasync(m_fd) != 0) {
            // A short write sets no errno, so it is reported as a full disk; errno is kept here
            // because ftruncate() may change it.
            const int why = n < 0 || n == static_cast<ssize_t>(text.size()) ? errno : ENOSPC;
            // Half a row would glue the next one onto it.
            if (n > 0 && ::ftruncate(m_fd, st.st_size) != 0)
                error = "cannot write " + m_path + ": " + std::strerror(why) + "; half a row is left at its end";
            else
                error = "cannot write " + m_path + ": " + std::strerror(why);
        }
    }
    ::flock(m_fd, LOCK_UN);
    return error;
}

} // namespace vt58::ctl
