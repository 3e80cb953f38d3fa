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

// One read of the registers first to first + count - 1, holding these fields.
struct Block {
    std::uint16_t first = 0;
    std::uint16_t count = 0;
    std::vector<const Field*> fields;
};
// The fields in as few reads as their registers allow, in the order of the registers: fields a
// few registers apart share one read, and the registers between them are read and dropped.
std::vector<Block> readBlocks(const std::vector<const Field*>& wanted);
// A pair where the window writes both at once (0x10), otherwise one 0x06 each.
std::vector<Shape> writeShapes(const std::vector<const Field*>& wanted);

} // namespace vt58::master
