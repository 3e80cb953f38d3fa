#include "PortLink.h"

#include "host/SmallFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt58::sim {

std::string PortLink::comPath(int com)
{
    const std::string name = "COM" + std::to_string(com);
    if (const char* map = std::getenv("VT58_PORT_MAP"); map && *map)
        return std::string(map) + "/" + name;
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        base = ".config";
    return base + "/vt58-tool/ports/" + name;
}

std::string PortLink::ownerFile(const std::string& path)
{
    const std::filesystem::path p(path);
    return (p.parent_path() / ("." + p.filename().string() + ".owner")).string();
}

namespace {
// The process id in an owner file; only a regular file is read, and only its first bytes.
long ownerPid(const std::string& file)
{
    const auto text = host::readSmallFile(file, 31, false);
    if (!text)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(text->c_str(), &end, 10);
    return end != text->c_str() && pid > 0 ? pid : 0;
}

// Another user who may write the folder could swap the link or the owner file for one of
// theirs; the sticky bit keeps them from renaming or removing ours, but not the folder's
// owner. True when others may write it, sticky.
std::optional<std::string> checkFolder(const std::string& dir, bool& shared)
{
    shared = false;
    struct stat st { };
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0)
        return std::nullopt;
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool theirs = st.st_uid != ::geteuid() && st.st_uid != 0;
    if (theirs || (othersWrite && !(st.st_mode & S_ISVTX))) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return "other users can write the folder " + dir + " (mode " + mode + ", owner " + std::to_string(st.st_uid)
            + "), so a link there could be swapped: use a private folder of your own, or one with the sticky bit";
    }
    shared = othersWrite;
    return std::nullopt;
}

// In a folder that others may write, an entry of theirs is never replaced.
std::optional<std::string> checkOurs(const std::string& entry)
{
    struct stat st { };
    if (::lstat(entry.c_str(), &st) == 0 && st.st_uid != ::geteuid())
        return entry + " belongs to another user (" + std::to_string(st.st_uid) + "): not replacing it";
    return std::nullopt;
}
} // namespace

bool PortLink::ownerGone(const std::string& path)
{
    // The owner file speaks for the link only if it was written with it, not before a new one.
    struct stat link {
    }, owner {};
    if (lstat(path.c_str(), &link) != 0 || stat(ownerFile(path).c_str(), &owner) != 0
        || owner.st_mtim.tv_sec < link.st_mtim.tv_sec
        || (owner.st_mtim.tv_sec == link.st_mtim.tv_sec && owner.st_mtim.tv_nsec < link.st_mtim.tv_nsec))
        return false;
    const long pid = ownerPid(ownerFile(path));
    if (pid <= 0)
        return false;
    if (kill(pid_t(pid), 0) != 0)
        return errno == ESRCH;
    // The number may have been given to another program since.
    const auto comm = host::readSmallFile("/proc/" + std::to_string(pid) + "/comm", 64);
    return comm && !comm->empty() && host::firstLineOf(*comm) != "vt58-sim";
}

std::optional<std::string> PortLink::create(const std::string& path, const std::string& target, bool makeFolder)
{
    remove();
    if (makeFolder) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        if (ec)
            return "cannot make the folder of " + path + ": " + ec.message();
    }
    bool shared = false;
    if (auto unsafe = checkFolder(std::filesystem::path(path).parent_path().string(), shared))
        return unsafe;
    for (const auto& entry : { path, ownerFile(path) })
        if (auto theirs = shared ? checkOurs(entry) : std::nullopt)
            return theirs;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (symlink(target.c_str(), path.c_str()) == 0) {
            m_path = path;
            m_target = target;
            writeOwner();
            return std::nullopt;
        }
        if (errno != EEXIST)
            return "cannot make the link " + path + ": " + std::strerror(errno);
        struct stat st { };
        const bool isLink = lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        const bool dangling = isLink && stat(path.c_str(), &st) != 0 && errno == ENOENT;
        std::error_code ec;
        const auto points = isLink ? std::filesystem::read_symlink(path, ec).string() : std::string();
        if (!dangling && !(isLink && (points == target || ownerGone(path)))) {
            return path + " exists" + (points.empty() ? std::string() : " (a link to " + points + ")")
                + " and may be in use; not replacing it: remove it or choose another name";
        }
        unlink(path.c_str());
        unlink(ownerFile(path).c_str());
    }
    return "cannot make the link " + path + ": it keeps coming back";
}

void PortLink::writeOwner()
{
    // A stale file is removed first: what is there is never opened for writing, nor followed.
    const std::string file = ownerFile(m_path);
    ::unlink(file.c_str());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::write(fd, text.data(), text.size()) != ssize_t(text.size()))
        ::unlink(file.c_str());
    ::close(fd);
}

void PortLink::remove()
{
    if (m_path.empty())
        return;
    std::error_code ec;
    if (std::filesystem::read_symlink(m_path, ec).string() == m_target && !ec) {
        unlink(m_path.c_str());
        unlink(ownerFile(m_path).c_str());
    }
    m_path.clear();
    m_target.clear();
}

} // namespace vt58::sim
