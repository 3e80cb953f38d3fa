#include "SafeFiles.h"

#include "host/NewFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt58::ctl {

std::optional<std::string> notARegularFile(const std::string& path, const struct stat& st)
{
    if (S_ISREG(st.st_mode))
        return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        const std::string to = n > 0 ? std::string(target, std::size_t(n)) : std::string("somewhere");
        return path + " is a symbolic link to " + to
            + ": vt58ctl writes through no link, not even your own, since another user could plant one; give " + to
            + " itself";
    }
    const char* what = S_ISFIFO(st.st_mode)          ? "a FIFO"
        : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
        : S_ISDIR(st.st_mode)                        ? "a folder"
                                                     : "a special file";
    return path + " is not a regular file (it is " + what + "): give a file";
}

namespace {
std::string baseOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

std::optional<std::string> replaceFile(const std::string& path, std::string_view text)
{
    struct stat st { };
    mode_t mode = 0;
    if (::lstat(path.c_str(), &st) == 0) {
        if (auto why = notARegularFile(path, st))
            return why;
        mode = st.st_mode & 07777;
    } else if (errno == ENOENT) {
        mode = 0666 & ~host::currentUmask();
    } else {
        return "cannot write " + path + ": " + std::strerror(errno);
    }
    std::string tmp;
    const int fd = host::createTemporary(host::folderOf(path), baseOf(path), tmp);
    if (fd < 0)
        return "cannot write beside " + path + ": " + std::strerror(errno);
    bool ok = host::writeAll(fd, text) && ::fsync(fd) == 0 && ::fchmod(fd, mode) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        if (ok)
            error = errno;
        ::unlink(tmp.c_str());
        return "cannot write " + path + ": " + std::strerror(error) + "; the file is as it was";
    }
    return std::nullopt;
}

} // namespace vt58::ctl
