/*
 * Reads at most a given number of bytes from a regular file into a string, and cuts text at its
 * first newline. Errors come back as nullopt with errno kept across the close.
 */
#include "host/SmallFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt58::host {

std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit, bool followLinks)
{
    // O_NONBLOCK keeps open from waiting for a writer on a FIFO, which the type check then
    // rejects.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return std::nullopt;
    // Checking the open descriptor, not the path, ensures that the file checked is the file read.
    struct stat st { };
    const bool stated = ::fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        const int e = stated ? EINVAL : errno;
        ::close(fd);
        errno = e;
        return std::nullopt;
    }
    std::string text(limit, '\0');
    std::size_t have = 0;
    while (have < limit) {
        const ssize_t n = ::read(fd, text.data() + have, limit - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            errno = e;
            return std::nullopt;
        }
        if (n == 0)
            break;
        have += std::size_t(n);
    }
    ::close(fd);
    text.resize(have);
    return text;
}

std::string firstLineOf(const std::string& text)
{
    // Without a newline, find gives npos and substr returns everything.
    return text.substr(0, text.find('\n'));
}

} // namespace vt58::host
