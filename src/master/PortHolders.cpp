#include "master/PortHolders.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <limits.h>
#include <set>
#include <unistd.h>

namespace vt58::master {

namespace {
std::string commandOf(const SystemDirs& dirs, long pid)
{
    return firstLine(dirs.procDir + "/" + std::to_string(pid) + "/comm");
}
} // namespace

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string firstLine(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<PortHolder> portHolders(const SystemDirs& dirs, const std::string& realDevice)
{
    std::vector<PortHolder> out;
    std::set<long> seen;
    // Named as the serial layer names it: the path below /dev, with / as _ (LCK..pts_3).
    const std::string devPrefix = dirs.devDir + "/";
    std::string name
        = realDevice.compare(0, devPrefix.size(), devPrefix) == 0 ? realDevice.substr(devPrefix.size()) : realDevice;
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string lock = dirs.lockDir + "/LCK.." + name;
    if (std::ifstream in(lock); in) {
        long pid = 0;
        if (in >> pid && pid > 0 && ::access((dirs.procDir + "/" + std::to_string(pid)).c_str(), F_OK) == 0
            && pid != ::getpid()) {
            out.push_back({ pid, commandOf(dirs, pid), "lock file " + lock });
            seen.insert(pid);
        }
    }
    for (const auto& entry : entries(dirs.procDir)) {
        if (entry.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::stol(entry);
        if (pid == ::getpid() || seen.count(pid))
            continue;
        const std::string fdDir = dirs.procDir + "/" + entry + "/fd";
        for (const auto& fd : entries(fdDir)) {
            char buf[PATH_MAX];
            const ssize_t n = ::readlink((fdDir + "/" + fd).c_str(), buf, sizeof buf - 1);
            if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == realDevice) {
                out.push_back({ pid, commandOf(dirs, pid), "open file" });
                seen.insert(pid);
                break;
            }
        }
    }
    return out;
}

} // namespace vt58::master
