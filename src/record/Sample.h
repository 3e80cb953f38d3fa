#pragma once
// One sample of a watch: what one module answered (or why it did not) at one moment.
// vt58ctl's watch, vt58-trend and the MQTT sink all write and read this one record.
//
// The status says what the sample is:
//   "ok"         the module answered; a channel may still be open (its `open` flag)
//   "no answer"  nothing came back within the timeout and its retries
//   "port lost"  the port hung up or does not open; the watch goes on trying
//   "bad crc", "exception: <name>"  a reply came but carries no values
// Only "ok" samples carry temperatures; the others carry an `error` line for people
// (not written to CSV) and no response time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt58::record {

// One of the three temperatures of a sample.
struct Reading {
    // The register value in tenths of a degree; nothing when the module did not answer.
    std::optional<std::int16_t> raw;
    // raw / 10, in °C; meaningless unless raw is set and open is false.
    double temp = 0.0;
    // The module reported its sensor error value: a broken or missing thermocouple.
    bool open = false;

    bool hasValue() const { return raw && !open; }
    bool operator==(const Reading&) const = default;
    // The reading of a register value: open for the sensor error value.
    static Reading fromRaw(std::int16_t raw);
};

struct Sample {
    // Wall-clock time in milliseconds since 1970-01-01T00:00:00Z, and the local offset from
    // UTC in minutes at that moment, so that a row shows the time the technician saw.
    std::int64_t timeMs = 0;
    int utcOffsetMinutes = 0;
    // "COM3", or the device path given.
    std::string port;
    int address = 0;
    // The module's hardware ID, once it is known.
    std::optional<std::uint32_t> id;
    Reading ch1;
    Reading ch2;
    Reading module;
    std::string status = "ok";
    // What went wrong, in a line, when status is not "ok".
    std::string error;
    // From the first request's write to the last reply's last byte; only when answered.
    std::optional<int> responseMs;

    bool answered() const { return status == "ok"; }
    bool operator==(const Sample&) const = default;
};

namespace status {
inline constexpr const char* Ok = "ok";
inline constexpr const char* NoAnswer = "no answer";
inline constexpr const char* PortLost = "port lost";
// A network line's server closed or reset the connection, or cannot be reached again.
inline constexpr const char* ConnectionLost = "connection lost";
} // namespace status

// A register value in tenths as degrees with one decimal always: "25.3", "-0.5", "25.0".
std::string oneDecimal(std::int16_t raw);

// The present wall-clock time and local UTC offset, for Sample::timeMs and utcOffsetMinutes.
struct WallTime {
    std::int64_t ms = 0;
    int utcOffsetMinutes = 0;
};
WallTime wallTimeNow();

// ISO 8601 with milliseconds and the offset: "2026-12-31T11:07:07.123+01:00".
std::string isoTime(std::int64_t ms, int utcOffsetMinutes);
// The reverse, for that form and for "Z" in place of the offset; nothing for anything else.
std::optional<WallTime> parseIsoTime(std::string_view text);

} // namespace vt58::record
