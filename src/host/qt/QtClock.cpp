#include "host/qt/QtClock.h"

#include <ctime>

namespace vt58::host::qt {

std::int32_t QtClock::GetTickCount()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // Keep the low 32 bits and read them as signed, as a 32-bit tick counter wraps.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
}

} // namespace vt58::host::qt
