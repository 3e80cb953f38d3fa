#pragma once
// A byte array: frames, the receive accumulator and the probe.

#include <cstdint>
#include <vector>

namespace vt58::codec {
using Bytes = std::vector<std::uint8_t>;
}
