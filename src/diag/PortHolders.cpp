/*
 * Finds the processes that keep a serial device busy, from its lock file and from the open files
 * of the running processes. The lock file is judged first, then the process folder is searched,
 * and a process found by the first step is not listed again by the second. Findings that name no
 * holder are gathered as notes for a caller that wants them.
 */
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
    // A folder that cannot be opened leaves the list empty, so callers need no error path.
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
    // Judged as the serial layer judges it when it opens the port.
    const std::string lock = comm::TermiosSerial::lockPath(dirs.lockDir, realDevice, dirs.devDir);
    using State = comm::TermiosSerial::LockVerdict::State;
    const auto verdict = comm::TermiosSerial::judgeLock(lock, realDevice, dirs.procDir);
    // A pid of 0 means that the verdict names no process, so there is no command to look up.
    const std::string command = verdict.pid ? commandOf(dirs, verdict.pid) : std::string();
    const std::string named = verdict.pid ? "names process " + std::to_string(verdict.pid)
            + (command.empty() ? "" : " (" + command + ")") + ", " + verdict.why
                                          : verdict.why;
    switch (verdict.state) {
    case State::None:
    case State::Ours:
        break;
    case State::Held:
        // A holder that could not be verified is still listed, with a remark that says so.
        out.push_back({ verdict.pid, command,
            "lock file " + lock + (verdict.verified ? "" : " (not verified: its open files cannot be read here)") });
        seen.insert(verdict.pid);
        break;
    case State::Writing:
    case State::Unreadable:
        // No pid goes into seen here, so the search below can still list a process that has the
        // device open.
        out.push_back({ 0, {}, "lock file " + lock + ", which " + verdict.why });
        break;
    case State::Stale:
        said.push_back("lock file " + lock + " " + named + ": a stale lock, taken over at the next open");
        break;
    case State::NotALock:
        said.push_back(lock + " " + verdict.why
            + ": never followed, and removed at the next open (where this user "
              "may; else the port opens without a lock file)");
        break;
    }
    int unreadable = 0;
    for (const auto& entry : entries(dirs.procDir)) {
        // Process folders have names of digits only; this also keeps other entries away from stol.
        if (entry.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::stol(entry);
        if (pid == ::getpid() || seen.count(pid))
            continue;
        const auto open = comm::TermiosSerial::hasOpen(dirs.procDir, pid, realDevice);
        // No value means that the open files could not be read. The process counts as unreadable
        // only if its fd folder still exists, which leaves out one that ended during the search.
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
    // Appended, so notes that the caller already holds are kept.
    if (notes)
        notes->insert(notes->end(), said.begin(), said.end());
    return out;
}

} // namespace vt58::diag
