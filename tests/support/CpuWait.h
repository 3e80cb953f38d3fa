#pragma once
// How long the calling thread has waited for a processor: on a loaded machine a timer is late by
// that much whatever the code under test does, so timing checks take it off.

#include <filesystem>
#include <fstream>
#include <string>

namespace vt58::test {

// Time this thread has spent ready to run but waiting for a processor, in ms.
inline double waitedForCpuMs()
{
    std::ifstream schedstat("/proc/thread-self/schedstat");
    double onCpuNs = 0, waitingNs = 0;
    schedstat >> onCpuNs >> waitingNs;
    return waitingNs / 1e6;
}

// Time every thread of the process has spent waiting for a processor, in ms: another process's
// output is late by its own waits.
inline double processWaitedForCpuMs(long long pid)
{
    double total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double onCpuNs = 0, waitingNs = 0;
        if (schedstat >> onCpuNs >> waitingNs)
            total += waitingNs / 1e6;
    }
    return total;
}

} // namespace vt58::test
