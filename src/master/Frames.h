#pragma once
// Modbus RTU requests as the module takes them, how a reply is matched to its request,
// and the time a frame takes on the line.

#include "codec/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vt58::master {

// The PC side of the line: 8 data bits always.
struct LineSettings {
    int baud = 9600;
    int parity = 0; // 0 none, 1 odd, 2 even, as the module's parity codes
    int stopBits = 1; // 1 or 2
    bool operator==(const LineSettings&) const = default;
};

int bitsPerChar(const LineSettings& line);
double wireMs(std::size_t chars, const LineSettings& line);

// What the module is allowed between a request's last byte and its reply's first.
constexpr int ModuleTurnaroundMs = 10;
constexpr int TimeoutMarginMs = 100;
// Counted from the write: both frames' wire time, the turnaround, and the margin.
int defaultTimeoutMs(std::size_t requestBytes, std::size_t replyBytes, const LineSettings& line);

struct Request {
    codec::Bytes frame; // with its CRC
    std::uint8_t address = 0;
    std::uint8_t function = 0;
    std::uint16_t reg = 0;
    std::uint16_t count = 0;
    // The probe goes to address 0, and a module may answer under 0 or its own address.
    bool anyAddress = false;
    std::size_t replyLength() const;
};

Request readRequest(std::uint8_t address, std::uint16_t reg, std::uint16_t count);
// Function 0x06 for one value, 0x10 for several.
Request writeRequest(std::uint8_t address, std::uint16_t reg, std::span<const std::uint16_t> values);
// The detection probe: five registers from 0 at address 0. The module's own station address
// is the second of them.
Request probeRequest();

struct Match {
    enum Kind { None, Reply, Exception } kind = None;
    codec::Bytes frame; // the matching frame alone
    std::uint8_t exceptionCode = 0;
    // A frame of the reply's address and function that has all its bytes but a wrong CRC.
    bool corrupt = false;
    // A frame that could still become the reply when more bytes come.
    bool pending = false;
};

// Looks for the request's reply anywhere in what was received, so that stray bytes before it
// (noise, an adapter's echo of the request) do not hide it. Address, function, byte count or
// register, and CRC must all match; an exception reply matches as an exception.
Match matchReply(const Request& request, const codec::Bytes& received);

// The register values of a matching read reply.
std::vector<std::uint16_t> registersOf(const codec::Bytes& reply);

// "illegal data address" for 2; "exception 0x0C" for codes without a name.
std::string exceptionName(std::uint8_t code);

} // namespace vt58::master
