#include "SteadyClock.h"

#include <chrono>

namespace vt58::ctl {

std::int32_t SteadyClock::GetTickCount()
{
    const auto ms
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count();
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
}

} // namespace vt58::ctl
