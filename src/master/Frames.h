#pragma once
// The line settings of a master, the time a frame takes on the line, and the requests it sends.

#include "codec/Rtu.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vt58::master {

// How the PC's port is set: 8 data bits always.
struct PortSettings {
    int bitsPerSecond = 9600;
    int parityCode = 0; // 0 none, 1 odd, 2 even, as the module's parity codes
    int stopBits = 1; // 1 or 2
    bool operator==(const PortSettings&) const = default;
};

int bitsPerChar(const PortSettings& line);
double wireMs(std::size_t chars, const PortSettings& line);

// What the module is allowed between a request's last byte and its reply's first.
constexpr int ModuleTurnaroundMs = 50;
constexpr int TimeoutMarginMs = 200;
// Counted from the write: both frames' wire time, the turnaround, and the margin.
int defaultTimeoutMs(std::size_t requestBytes, std::size_t replyBytes, const PortSettings& line);

// The detection probe: five registers from 0 at address 0. The module's own station address
// is the second of them.
codec::Request probeRequest();

} // namespace vt58::master
