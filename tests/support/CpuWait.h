#pragma once
// How long the calling thread has waited for a processor: on a loaded machine a timer is late by
// that much whatever the code under test does, so timing checks take it off.

#include <fstream>

namespace vt58::test {

// Time this thread has spent ready to run but waiting for a processor, in ms.
inline double waitedForCpuMs()
{
    std::ifstream schedstat("/proc/thread-self/schedstat");
    double onCpuNs = 0, waitingNs = 0;
    schedstat >> onCpuNs >> waitingNs;
    return waitingNs / 1e6;
}

} // namespace vt58::test
