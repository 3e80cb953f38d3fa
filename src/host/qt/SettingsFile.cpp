/*
 * Reads a settings file whole, within a size limit, and replaces it by writing a temporary file
 * beside it, syncing that and renaming it over the old one. Another reader thus finds either the
 * old text or the new, not a part. Failures come back as message text, empty on success; the hooks
 * let the caller learn the temporary's name, stand in for the sync and call off the rename.
 */
#include "host/qt/SettingsFile.h"

#include "host/NewFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt58::host::qt {

namespace {

std::string why(const std::string& path, const char* what, int err)
{
    return path + ": " + what + " (" + std::strerror(err) + ")";
}

// Makes missing parents first: for /a/b/c with only /a present, it recurses up to /a, then makes b
// and c. EEXIST counts as success, since another process may have made the folder in between.
bool makeFolders(const std::string& folder)
{
    struct stat st { };
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const std::string parent = folderOf(folder);
    if (parent != folder && !makeFolders(parent))
        return false;
    return ::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST;
}

} // namespace

SettingsFile::Read SettingsFile::read() const
{
    Read r;
    // Looked at before it is opened: opening a FIFO waits for a writer, and opening a device
    // can do things to it.
    struct stat st { };
    if (::stat(m_path.c_str(), &st) != 0) {
        // A missing file or folder is no problem: the status keeps its initial value and the text
        // stays empty.
        if (errno != ENOENT && errno != ENOTDIR) {
            r.status = Read::Failed;
            r.problem = why(m_path, "cannot be read", errno);
        }
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.status = Read::NotRegular;
        r.problem = m_path + ": not a regular file";
        return r;
    }
    if (st.st_size > MaxBytes) {
        r.status = Read::TooLarge;
        r.problem = m_path + ": larger than " + std::to_string(MaxBytes >> 20) + " MiB";
        return r;
    }
    // The path may have changed since the stat: O_NONBLOCK keeps a FIFO from holding the open, and
    // fstat checks the file really opened.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened { };
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        const int err = fd < 0 ? errno : EINVAL;
        if (fd >= 0)
            ::close(fd);
        r.status = Read::Failed;
        r.problem = why(m_path, "cannot be read", err);
        return r;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            r.status = Read::Failed;
            r.problem = why(m_path, "cannot be read", errno);
            break;
        }
        if (n == 0) {
            r.status = Read::Ok;
            break;
        }
        r.text.append(buffer, std::size_t(n));
        // The file can grow after its size was checked, so the bytes read are counted too.
        if (r.text.size() > std::size_t(MaxBytes)) {
            r.status = Read::TooLarge;
            r.problem = m_path + ": larger than " + std::to_string(MaxBytes >> 20) + " MiB";
            break;
        }
    }
    ::close(fd);
    // A partial text is dropped, so that it cannot pass for the whole file.
    if (r.status != Read::Ok)
        r.text.clear();
    return r;
}

std::string SettingsFile::replace(const std::string& text, const Hooks& hooks) const
{
    // The file written is the end of the path's links, if it is one.
    std::string target = m_path;
    // Renaming onto a link would replace the link itself and leave its target unchanged.
    struct stat link { };
    if (::lstat(m_path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char real[PATH_MAX];
        if (!::realpath(m_path.c_str(), real))
            return why(m_path, "is a link that leads nowhere; the settings are not saved", errno);
        target = real;
    }
    struct stat old { };
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        return why(target, "cannot be saved", errno);
    if (exists && !S_ISREG(old.st_mode))
        return target + ": not a regular file; the settings are not saved";
    // The rename needs write permission on the folder only, so a read-only file has to be refused
    // here; the mode bits are tested as well because root passes the access check.
    if (exists && ((old.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))
        return target + ": read-only; the settings are kept until the program ends, not saved";

    const std::string folder = folderOf(target);
    if (!exists && !makeFolders(folder))
        return why(folder, "no folder for the settings; they are not saved", errno);
    std::string temp;
    // In the same folder, the rename stays within one file system.
    const int fd = host::createTemporary(folder, target.substr(folder.size() + 1), temp);
    if (fd < 0)
        return why(folder, "cannot be written; the settings are not saved", errno);
    if (hooks.created)
        hooks.created(temp);
    // A new file gets the usual mode, 0644 under a umask of 022.
    const mode_t mode = exists ? (old.st_mode & 0777) : (0666 & ~currentUmask());
    bool ok = writeAll(fd, text) && ::fchmod(fd, mode) == 0;
    int err = errno;
    if (ok && exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        (void)!::fchown(fd, old.st_uid, old.st_gid); // kept where allowed: root editing a user's file
    if (ok) {
        // Synced before the rename, so that after a crash the name does not lead to unwritten
        // data.
        ok = (hooks.sync ? hooks.sync(fd) : ::fsync(fd)) == 0;
        err = errno;
    }
    // A close error counts only when nothing failed earlier, which keeps the first cause in err.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return why(target, "cannot be saved", err);
    }
    // Asked after the sync, which may take long; a refusal leaves the old file untouched.
    if (hooks.commit && !hooks.commit()) {
        ::unlink(temp.c_str());
        return target + ": the save was abandoned";
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        return why(target, "cannot be saved", err);
    }
    // Syncing the folder makes the rename itself last; the new file is already in place, so a
    // failure here is not reported.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace vt58::host::qt
