#pragma once
// The requests that read or write a set of fields, in the shapes the window's buttons send:
// the same registers, and the pairs that a button reads or writes together.

#include "device/Registers.h"

#include <cstdint>
#include <vector>

namespace vt58::master {

using Field = device::RegisterField;

// Consecutive registers from fields.front()->reg, one field each.
struct Shape {
    std::vector<const Field*> fields;
    std::uint16_t reg() const { return fields.front()->reg; }
};

// In the order of the fields asked for; a pair where the window reads both at once.
std::vector<Shape> readShapes(const std::vector<const Field*>& wanted);
// A pair where the window writes both at once (0x10), otherwise one 0x06 each.
std::vector<Shape> writeShapes(const std::vector<const Field*>& wanted);

} // namespace vt58::master
