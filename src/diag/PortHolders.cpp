#include "diag/PortHolders.h"

#include "comm/TermiosSerial.h"
#include "host/SmallFile.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <unistd.h>

namespace vt58::diag {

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
    return host::firstLineOf(host::readSmallFile(file, 4096).value_or(std::string()));
}

std::vector<PortHolder> portHolders(
    const SystemDirs& dirs, const std::string& realDevice, std::vector<std::string>* notes)
{
    std::vector<PortHolder> out;
    std::vector<std::string> said;
    std::set<long> seen;
    // Named as the serial layer names it: the path below /dev, with / as _ (LCK..pts_3).
    const std::string devPrefix = dirs.devDir + "/";
    std::string name
        = realDevice.compare(0, devPrefix.size(), devPrefix) == 0 ? realDevice.substr(devPrefix.size()) : realDevice;
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string lock = dirs.lockDir + "/LCK.." + name;
    if (const auto text = host::readSmallFile(lock, 64, false)) {
        char* end = nullptr;
        const long pid = std::strtol(text->c_str(), &end, 10);
        if (end != text->c_str() && pid > 0 && ::access((dirs.procDir + "/" + std::to_string(pid)).c_str(), F_OK) == 0
            && pid != ::getpid()) {
            const auto open = comm::TermiosSerial::hasOpen(dirs.procDir, pid, realDevice);
            const std::string command = commandOf(dirs, pid);
            if (open == false) {
                said.push_back("lock file " + lock + " names process " + std::to_string(pid)
                    + (command.empty() ? "" : " (" + command + ")")
                    + ", which does not have the device open: a stale lock, taken over at the next open");
            } else {
                out.push_back({ pid, command,
                    "lock file " + lock
                        + (open.has_value() ? "" : " (not verified: its open files cannot be read here)") });
                seen.insert(pid);
            }
        }
    }
    int unreadable = 0;
    for (const auto& entry : entries(dirs.procDir)) {
        if (entry.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::stol(entry);
        if (pid == ::getpid() || seen.count(pid))
            continue;
        const auto open = comm::TermiosSerial::hasOpen(dirs.procDir, pid, realDevice);
        if (!open && ::access((dirs.procDir + "/" + entry + "/fd").c_str(), F_OK) == 0)
            ++unreadable;
        if (open.value_or(false)) {
            out.push_back({ pid, commandOf(dirs, pid), "open file" });
            seen.insert(pid);
        }
    }
    if (unreadable > 0)
        said.push_back(std::to_string(unreadable)
            + " processes' open files cannot be read here (other users'): a holder among them shows only as busy");
    if (notes)
        notes->insert(notes->end(), said.begin(), said.end());
    return out;
}

} // namespace vt58::diag
