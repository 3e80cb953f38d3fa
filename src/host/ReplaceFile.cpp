/*
 * Replaces a file by writing a temporary one in the same folder and renaming it over the path.
 * lstat first decides whether the path may be replaced and which mode the result gets; then the
 * text is written, synced and given that mode before the rename. A failure at any step comes back
 * as a ReplaceFailure, and the temporary file is unlinked if it had been created.
 */
#include "host/ReplaceFile.h"

#include "host/NewFile.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace vt58::host {

namespace {
std::string baseOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

ReplaceFailure failure(ReplaceFailure::Kind kind, int error)
{
    ReplaceFailure f;
    f.kind = kind;
    f.error = error;
    return f;
}
} // namespace

ReplaceFailure::What kindOf(unsigned mode)
{
    using What = ReplaceFailure::What;
    return S_ISFIFO(mode)                ? What::Fifo
        : S_ISCHR(mode) || S_ISBLK(mode) ? What::Device
        : S_ISDIR(mode)                  ? What::Folder
        : S_ISSOCK(mode)                 ? What::Socket
                                         : What::Other;
}

std::optional<ReplaceFailure> notAFileToReplace(const std::string& path, unsigned mode)
{
    if (S_ISREG(mode))
        return std::nullopt;
    ReplaceFailure f;
    if (S_ISLNK(mode)) {
        f.kind = ReplaceFailure::Kind::Link;
        char target[PATH_MAX];
        // readlink adds no terminator, so the returned length sets the size of the string. If it
        // fails, the target stays empty and the kind is still Link.
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n > 0)
            f.target.assign(target, std::size_t(n));
        return f;
    }
    f.kind = ReplaceFailure::Kind::NotAFile;
    f.what = kindOf(mode);
    return f;
}

std::optional<ReplaceFailure> replaceFile(const std::string& path, std::string_view text)
{
    struct stat st { };
    mode_t mode = 0;
    if (::lstat(path.c_str(), &st) == 0) {
        if (auto why = notAFileToReplace(path, st.st_mode))
            return why;
        // Drops the file type bits and keeps the permission, setuid, setgid and sticky bits:
        // 0100644 becomes 0644.
        mode = st.st_mode & 07777;
    } else if (errno == ENOENT) {
        // With a umask of 022 this gives 0644.
        mode = 0666 & ~currentUmask();
    } else {
        return failure(ReplaceFailure::Kind::Unreadable, errno);
    }
    std::string tmp;
    const int fd = createTemporary(folderOf(path), baseOf(path), tmp);
    if (fd < 0)
        return failure(ReplaceFailure::Kind::CannotCreate, errno);
    // The sync must come before the rename, or a crash could leave the name pointing at incomplete
    // data.
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0 && ::fchmod(fd, mode) == 0;
    // Saved now because close may overwrite errno.
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        if (ok)
            error = errno;
        ::unlink(tmp.c_str());
        return failure(ReplaceFailure::Kind::CannotWrite, error);
    }
    return std::nullopt;
}

} // namespace vt58::host
