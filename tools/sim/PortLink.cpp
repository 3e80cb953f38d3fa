#include "PortLink.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

bool PortLink::ownerGone(const std::string& path)
{
    // The owner file speaks for the link only if it was written with it, not before a new one.
    struct stat link {
    }, owner {};
    if (lstat(path.c_str(), &link) != 0 || stat(ownerFile(path).c_str(), &owner) != 0
        || owner.st_mtim.tv_sec < link.st_mtim.tv_sec
        || (owner.st_mtim.tv_sec == link.st_mtim.tv_sec && owner.st_mtim.tv_nsec < link.st_mtim.tv_nsec))
        return false;
    std::ifstream in(ownerFile(path));
    long pid = 0;
    if (!(in >> pid) || pid <= 0)
        return false;
    if (kill(pid_t(pid), 0) != 0)
        return errno == ESRCH;
    // The number may have been given to another program since.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return std::getline(comm, name) && name != "vt58-sim";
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
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (symlink(target.c_str(), path.c_str()) == 0) {
            m_path = path;
            m_target = target;
            std::ofstream(ownerFile(path)) << getpid() << '\n';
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
