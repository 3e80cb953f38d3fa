#pragma once
// Field values in the user's terms for the command line: checking what is to be written,
// and showing what was read as text or JSON.

#include "master/Session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt58::ctl {

// The register value for text, or nothing with why set ("offset must lie from -12.8 to 12.7").
std::optional<std::uint16_t> checkValue(const master::Field& f, std::string_view text, std::string& why);

// What write and apply set of a field: "from -12.8 to 12.7", "one of K J R S T E B N".
std::string settableRange(const master::Field& f);
// Why a value the module holds cannot be written back by write or apply ("lies outside the
// settable range, from -12.8 to 12.7"); nothing when it can. The window sends any 16-bit value.
std::optional<std::string> unsettable(const master::Field& f, std::uint16_t raw);
// The register value that displayValue showed as text ("15.0", "code 9"), in or out of range.
std::optional<std::uint16_t> heldValue(const master::Field& f, std::string_view text);

// "100.0", "-0.5": tenths as degrees.
std::string tenthsText(int tenths);
// A register's value read as signed (temperatures and offsets).
int signedOf(std::uint16_t raw);

// A broken or missing thermocouple.
bool isOpenSensor(const master::Field& f, std::uint16_t raw);
// "open", "25.3", "-0.5", "9600", "1.5", "K"; a code the field does not have as "code N".
std::string displayValue(const master::Field& f, std::uint16_t raw);
// null, a number, or a quoted string.
std::string jsonValue(const master::Field& f, std::uint16_t raw);
// "°C" or "bit/s" or empty.
std::string_view unitOf(const master::Field& f);

// The PC side's settings that talk to a module holding these codes: 1.5 stop bits as 2.
std::optional<int> baudOfCode(std::uint16_t code);
int stopBitsOfCode(std::uint16_t code);

// A JSON string with its quotes.
std::string jsonString(std::string_view s);
// A CSV cell, quoted when it has to be, and marked with "'" where a spreadsheet would take text
// for a formula (as the watch log's cells are).
std::string csvCell(std::string_view s);

} // namespace vt58::ctl
