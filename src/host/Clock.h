#pragma once
// The millisecond tick counter of the machine.

#include <cstdint>

namespace vt58::host {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds of a monotonic clock, read as a signed 32-bit value; it wraps.
    virtual std::int32_t GetTickCount() = 0;
};

} // namespace vt58::host
