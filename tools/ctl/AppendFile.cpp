#include "AppendFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return std::strerror(errno);
    struct stat st { };
    if (::fstat(m_fd, &st) == 0 && st.st_size == 0 && !append(header))
        return std::strerror(errno);
    return std::nullopt;
}

bool AppendFile::append(std::string_view row)
{
    const std::string text = std::string(row) + "\n";
    const ssize_t n = ::write(m_fd, text.data(), text.size());
    if (n >= 0 && n != static_cast<ssize_t>(text.size()))
        errno = ENOSPC; // a short write: the disk is full
    return n == static_cast<ssize_t>(text.size()) && ::fdatasync(m_fd) == 0;
}

} // namespace vt58::ctl
