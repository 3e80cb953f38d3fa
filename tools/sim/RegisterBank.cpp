/*
 * Holds a simulated module's state behind its 16-bit register numbers. read turns fields into
 * register values, computing the channel readings afresh on each call, and write puts values back
 * into the fields. writable and check are separate questions about a register and a value; write
 * asks neither, so a caller has to put both first. Two free functions turn the line codes into a
 * bit rate and a character length.
 */
#include "RegisterBank.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vt58::sim {

namespace {
// The position is the baud code, so 5 means 9600. The order must stay, and the limit of 11 in
// check must follow the table's length.
constexpr int Rates[] = { 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200 };

enum Reg : std::uint16_t {
    Address = 0x0001,
    Baud = 0x0003,
    ModuleTemp = 0x0005,
    Stop = 0x0008,
    Parity = 0x0009,
    HardwareId = 0x0021,
    Ch1 = 0x0028,
    Ch2 = 0x0029,
    SettingsMode = 0x010A,
    Offset1 = 0x01F4,
    Offset2 = 0x01F5,
    Type1 = 0x0258,
    Type2 = 0x0259,
};

// The low block that a probe of several registers from 0 reads; unnamed ones read 0.
constexpr std::uint16_t LowBlockEnd = 0x002F;
} // namespace

// An unknown code gives 0, which a caller must not divide by.
int rateOfCode(int baudCode)
{
    return baudCode >= 0 && baudCode < int(std::size(Rates)) ? Rates[baudCode] : 0;
}

// One start bit and eight data bits are fixed: no parity with stop code 0 makes 10 bits, parity
// with stop code 2 makes 12.
double bitsPerChar(const ModuleLine& line)
{
    const double stop = line.stopCode == 1 ? 1.5 : line.stopCode == 2 ? 2.0 : 1.0;
    return 1 + 8 + (line.parityCode ? 1 : 0) + stop;
}

std::int16_t RegisterBank::channelRegister(int ch) const
{
    // The open-circuit mark is returned before any sum, or an offset would turn it into an
    // ordinary reading.
    if (channel[ch] == OpenCircuit)
        return OpenCircuit;
    // The offset is added after rounding: a sum of 251.6 with offset -10 reads 242. Clamping keeps
    // an overflow from wrapping to the opposite sign.
    const double tenths = std::round(channel[ch] + error[ch] + transient[ch]) + offset[ch];
    return static_cast<std::int16_t>(std::clamp(tenths, -32768.0, 32767.0));
}

// Negative values go out as two's complement, so -50 reads as 65486. No value means that the
// register does not exist, unlike an unnamed low one.
std::optional<std::uint16_t> RegisterBank::read(std::uint16_t reg) const
{
    switch (reg) {
    case Address:
        return static_cast<std::uint16_t>(line.address);
    case Baud:
        return static_cast<std::uint16_t>(line.baudCode);
    case ModuleTemp:
        return static_cast<std::uint16_t>(moduleTemp);
    case Stop:
        return static_cast<std::uint16_t>(line.stopCode);
    case Parity:
        return static_cast<std::uint16_t>(line.parityCode);
    case HardwareId:
        return hardwareId;
    case Ch1:
        return static_cast<std::uint16_t>(channelRegister(0));
    case Ch2:
        return static_cast<std::uint16_t>(channelRegister(1));
    case SettingsMode:
        return settingsMode ? 1 : 0;
    case Offset1:
        return static_cast<std::uint16_t>(offset[0]);
    case Offset2:
        return static_cast<std::uint16_t>(offset[1]);
    case Type1:
        return static_cast<std::uint16_t>(sensorType[0]);
    case Type2:
        return static_cast<std::uint16_t>(sensorType[1]);
    default:
        if (reg <= LowBlockEnd)
            return 0;
        return std::nullopt;
    }
}

bool RegisterBank::writable(std::uint16_t reg)
{
    switch (reg) {
    case Address:
    case Baud:
    case Stop:
    case Parity:
    case SettingsMode:
    case Offset1:
    case Offset2:
    case Type1:
    case Type2:
        return true;
    default:
        return false;
    }
}

Exception RegisterBank::check(std::uint16_t reg, std::uint16_t value)
{
    bool ok = true;
    switch (reg) {
    case Address:
        // A station address that a frame's address byte can name, broadcast excluded.
        ok = value >= 1 && value <= 247;
        break;
    case Baud:
        ok = value <= 11;
        break;
    case Stop:
    case Parity:
        ok = value <= 2;
        break;
    case SettingsMode:
        ok = value <= 1;
        break;
    case Type1:
    case Type2:
        ok = value <= 7;
        break;
    // Offsets take any 16-bit value. Registers that cannot be written pass here too, so None alone
    // does not permit a write.
    default:
        break;
    }
    return ok ? Exception::None : Exception::Value;
}

void RegisterBank::write(std::uint16_t reg, std::uint16_t value)
{
    switch (reg) {
    case Address:
        line.address = value;
        break;
    case Baud:
        line.baudCode = value;
        break;
    case Stop:
        line.stopCode = value;
        break;
    case Parity:
        line.parityCode = value;
        break;
    case SettingsMode:
        settingsMode = value == 1;
        break;
    case Offset1:
        // The 16 bits are read as signed: 0xFFF6 stores -10.
        offset[0] = static_cast<std::int16_t>(value);
        break;
    case Offset2:
        offset[1] = static_cast<std::int16_t>(value);
        break;
    case Type1:
        sensorType[0] = value;
        break;
    case Type2:
        sensorType[1] = value;
        break;
    default:
        break;
    }
}

} // namespace vt58::sim
