#pragma once
// The simulated module's registers: what a master reads and writes, with the module's defaults.
// They are kept apart from the tool's register table (device/Registers) on purpose: the tests
// use the simulator as an independent module, so that a fault in the table shows as a
// disagreement with the simulator instead of being copied into both ends of the line.

#include "codec/Rtu.h"

#include <cstdint>
#include <optional>

namespace vt58::sim {

// The module's station address and line settings as its registers hold them, as codes into
// its own lists: what a master must match to be heard.
struct ModuleLine {
    int address = 1;
    int baudCode = 5;
    int stopCode = 0;
    int parityCode = 0;
    bool operator==(const ModuleLine&) const = default;
};

// The module's own rate for a baud code 0 to 11, or 0.
int rateOfCode(int baudCode);
// Bits on the wire per character: start, 8 data, parity, stop (1.5 counts as 1.5).
double bitsPerChar(const ModuleLine& line);

// Modbus exception codes the module answers with.
enum class Exception : std::uint8_t {
    None = 0,
    Function = codec::exception::IllegalFunction,
    Address = codec::exception::IllegalAddress,
    Value = codec::exception::IllegalValue,
};

class RegisterBank {
public:
    static constexpr std::int16_t OpenCircuit = -2048;

    // The register as a master reads it; nothing for a register the module does not have.
    std::optional<std::uint16_t> read(std::uint16_t reg) const;
    // Whether a master may write the register at all (Exception::Address if not).
    static bool writable(std::uint16_t reg);
    // Exception::Value for a value the register does not take; the bank is unchanged then.
    static Exception check(std::uint16_t reg, std::uint16_t value);
    // Stores a value that check() accepted.
    void write(std::uint16_t reg, std::uint16_t value);

    ModuleLine line;
    int sensorType[2] = { 0, 0 };
    std::int16_t offset[2] = { 0, 0 };
    // Thermocouple temperatures in tenths; OpenCircuit for a broken sensor.
    std::int16_t channel[2] = { 253, 265 };
    // What each channel's sensor reads above its temperature, in tenths: the error a trim of the
    // offset corrects.
    std::int16_t error[2] = { 0, 0 };
    // What noise and settling add to each reading at this moment, in tenths (set by the server).
    double transient[2] = { 0, 0 };
    std::int16_t moduleTemp = 310;
    std::uint16_t hardwareId = 0x3A7C;
    bool settingsMode = false;

    // The channel temperature register: the temperature plus the sensor's error, the transient
    // and the channel's offset, to the tenth.
    std::int16_t channelRegister(int ch) const;
};

} // namespace vt58::sim
