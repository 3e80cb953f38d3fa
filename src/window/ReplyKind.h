#pragma once
// The window's reply kinds: which decoder a reply goes to. A read of one field has its own
// (readKindOf); the buttons that read a pair have one each.

#include "device/Registers.h"

#include <cstdint>

namespace vt58::window {

namespace replykind {
constexpr std::int32_t None = -1; // a detection run owns the port: no reply is decoded
constexpr std::int32_t Set = 0; // the reply to a set command, only logged
constexpr std::int32_t Ch1Temp = 2;
constexpr std::int32_t Ch2Temp = 3;
constexpr std::int32_t BothTemps = 6;
constexpr std::int32_t ModuleTemp = 8;
constexpr std::int32_t Address = 9;
constexpr std::int32_t Baud = 10;
constexpr std::int32_t Id = 11;
constexpr std::int32_t Ch1Type = 20;
constexpr std::int32_t Ch2Type = 21;
constexpr std::int32_t BothTypes = 28;
constexpr std::int32_t Ch1Offset = 31;
constexpr std::int32_t Ch2Offset = 32;
constexpr std::int32_t BothOffsets = 35;
constexpr std::int32_t Stop = 50;
constexpr std::int32_t Parity = 51;
} // namespace replykind

// The reply kind of a read of this field alone.
constexpr std::int32_t readKindOf(device::FieldId f)
{
    using F = device::FieldId;
    switch (f) {
    case F::address:
        return replykind::Address;
    case F::baud:
        return replykind::Baud;
    case F::parity:
        return replykind::Parity;
    case F::stop:
        return replykind::Stop;
    case F::ch1Type:
        return replykind::Ch1Type;
    case F::ch2Type:
        return replykind::Ch2Type;
    case F::ch1Offset:
        return replykind::Ch1Offset;
    case F::ch2Offset:
        return replykind::Ch2Offset;
    case F::ch1Temp:
        return replykind::Ch1Temp;
    case F::ch2Temp:
        return replykind::Ch2Temp;
    case F::moduleTemp:
        return replykind::ModuleTemp;
    case F::id:
        return replykind::Id;
    }
    return replykind::None;
}

} // namespace vt58::window
