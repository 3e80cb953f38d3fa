#pragma once
// What the master side of a pseudo-terminal tells of the line the other side set up.

#include <optional>

namespace vt58::sim {

struct LineParams {
    int outputRate = 0;
    int inputRate = 0;
    int dataBits = 8;
};

// The rates as numbers, BOTHER rates included; nothing when the terminal cannot be asked.
std::optional<LineParams> readLineParams(int fd);

} // namespace vt58::sim
