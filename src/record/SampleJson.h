#pragma once
// The JSON form of a watch's samples, one object per module and sample slot, on one line:
//
//   {"time": "2026-12-31T11:07:07.123+01:00", "port": "COM1", "address": 1, "id": 14972,
//    "ch1.temp": 25.3, "ch1.open": false, "ch2.temp": null, "ch2.open": true,
//    "module.temp": 31.0, "module.open": false, "status": "ok", "response_ms": 30}
//
// time is RFC 3339 local time with milliseconds and the UTC offset; id is null until the
// module's ID is known; a temperature is a number with one decimal, or null when the
// thermocouple is open (its open flag true) or the module did not answer. A sample that
// was not answered carries an "error" line for people and no "response_ms". The keys keep
// this order, so that rows compare as text.

#include "record/Sample.h"

#include <optional>
#include <string>
#include <string_view>

namespace vt58::record::json {

// One row, without its line end.
std::string row(const Sample& sample);
// A JSON string literal of text: quotes, backslashes and control bytes escaped, and each byte
// that is not part of well-formed UTF-8 shown as U+FFFD, so that the line parses.
std::string string(std::string_view text);

// Which module a row is from, read back from a row as row() writes it.
struct Origin {
    int address = 0;
    std::optional<std::uint32_t> id;
};
// Nothing when the text is not such a row.
std::optional<Origin> originOf(std::string_view row);

} // namespace vt58::record::json
