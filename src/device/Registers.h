#pragma once
// The module's register map: each field with its register and how its value is encoded;
// with the encode and decode of those values.

#include "device/Rates.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vt58::device {

enum class FieldId {
    address,
    baud,
    parity,
    stop,
    ch1Type,
    ch2Type,
    ch1Offset,
    ch2Offset,
    ch1Temp,
    ch2Temp,
    moduleTemp,
    id,
};

enum class Encoding {
    Unsigned, // 0 to 65535
    Tenths, // signed 16-bit in tenths, shown with one decimal
    Code, // a position in the field's list of texts
};

struct RegisterField {
    FieldId id;
    std::string_view name; // as the command line names it: "ch1.type"
    std::uint16_t reg;
    Encoding encoding;
    bool writable;
    // The raw value -2048 is the module's sensor error, not a temperature.
    bool errorValue;
    // The texts of the codes, position = code; empty unless Encoding::Code.
    std::span<const std::string_view> codes;
};

// The temperature the module reports for a broken or missing thermocouple.
constexpr std::int32_t SensorErrorValue = -2048;
// Writing 1 here puts the module into settings mode.
constexpr std::uint16_t SettingsModeRegister = 0x010A;
constexpr std::uint16_t SettingsModeValue = 1;
// The detection probe: ProbeCount registers from ProbeRegister at ProbeAddress, which every
// module answers; the module's own station address is the second of them.
constexpr std::uint8_t ProbeAddress = 0;
constexpr std::uint16_t ProbeRegister = 0;
constexpr std::uint16_t ProbeCount = 5;
// The thermocouple types: a type code is its position.
constexpr std::array<std::string_view, 8> TypeTexts = { "K", "J", "R", "S", "T", "E", "B", "N" };
// The neighbouring registers that are read, or written, in one request: each pair by its
// first field. The window's buttons and the module master ask in these shapes.
constexpr FieldId ReadTogether[] = { FieldId::ch1Temp, FieldId::ch1Offset, FieldId::ch1Type };
constexpr FieldId WrittenTogether[] = { FieldId::ch1Offset, FieldId::ch1Type };

std::span<const RegisterField> registerTable();
const RegisterField& field(FieldId id);
const RegisterField* fieldByName(std::string_view name);

// Two register bytes read as a big-endian signed 16-bit value.
std::int32_t toSigned16(std::uint8_t hi, std::uint8_t lo);

// v / 10 with the tenths digit only when it is not 0: 253 "25.3", 250 "25", -5 "-0.5".
std::string tenthsText(std::int32_t v);
// "错误" for the sensor error value, else the tenths text.
std::string temperatureText(std::int32_t v);

// The value in the user's terms: a whole number, tenths text, or the code's text.
// Nothing for a code that the field's list does not have. A sensor error gives "错误".
std::optional<std::string> formatValue(const RegisterField& f, std::uint16_t raw);
// The register value for a text in the user's terms, or nothing when it is not one.
// Numbers take a point as the decimal separator; tenths round half to even.
// Codes match their texts without regard to case.
std::optional<std::uint16_t> parseValue(const RegisterField& f, std::string_view text);

// A decimal number with a point as separator, whatever the locale; spaces around it
// are ignored. Nothing for anything else, infinities and NaN included.
std::optional<double> parseNumber(std::string_view text);
// The nearest whole number, a half going to the even neighbour.
double roundHalfEven(double x);
// text × 10 rounded half to even, when it lies from -32768 to 32767.
std::optional<std::int32_t> tenthsOf(std::string_view text);

} // namespace vt58::device
