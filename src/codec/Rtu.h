#pragma once
// Modbus RTU frames as the module speaks them: function and exception codes, 16-bit fields,
// the builders of requests, how long a request is as a module sees it, and how long a reply
// is and whether it answers a request as a master sees it. The window, vt58-sim and the
// module master all use this one copy.

#include "codec/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vt58::codec {

namespace function {
constexpr std::uint8_t ReadHolding = 0x03;
constexpr std::uint8_t WriteSingle = 0x06;
constexpr std::uint8_t WriteMultiple = 0x10;
// Set in the function code of an exception reply.
constexpr std::uint8_t ExceptionFlag = 0x80;
} // namespace function

namespace exception {
constexpr std::uint8_t IllegalFunction = 0x01;
constexpr std::uint8_t IllegalAddress = 0x02;
constexpr std::uint8_t IllegalValue = 0x03;
constexpr std::uint8_t DeviceFailure = 0x04;
// A gateway's own, for the line behind it.
constexpr std::uint8_t GatewayPathUnavailable = 0x0A;
constexpr std::uint8_t GatewayTargetFailed = 0x0B;
} // namespace exception

// Big-endian, as every 16-bit field of a frame.
void put16(Bytes& b, std::uint16_t v);
std::uint16_t get16(const Bytes& b, std::size_t at);

// The request's function code and fields, without the station address and the CRC:
// "03 00 28 00 02". The window writes these as text after its address digits.
Bytes readPdu(std::uint16_t reg, std::uint16_t count);
Bytes writeSinglePdu(std::uint16_t reg, std::uint16_t value);
Bytes writeMultiplePdu(std::uint16_t reg, std::span<const std::uint16_t> values);
// Function 0x06 for one value, 0x10 for several.
Bytes writePdu(std::uint16_t reg, std::span<const std::uint16_t> values);
// The station address, then the bytes, then their CRC.
Bytes framed(std::uint8_t address, const Bytes& pdu);

// A request frame and what its reply must carry.
struct Request {
    Bytes frame; // with its CRC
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

// As a module sees it: the whole request's length once the bytes so far tell it (functions
// 0x03, 0x06, 0x10); nothing while too few bytes have come, or for other functions, which
// end by silence.
std::optional<std::size_t> requestLength(const Bytes& received);

// As a master sees it: the length of the normal reply to a request of this function and
// register count; an exception reply is ExceptionReplyLength long.
std::size_t replyLength(std::uint8_t function, std::uint16_t count);
constexpr std::size_t ExceptionReplyLength = 5;

struct Match {
    enum Kind { None, Reply, Exception } kind = None;
    Bytes frame; // the matching frame alone
    std::uint8_t exceptionCode = 0;
    // A frame of the reply's address and function that has all its bytes but a wrong CRC.
    bool corrupt = false;
    // A frame that could still become the reply when more bytes come.
    bool pending = false;
};

// Looks for the request's reply anywhere in what was received, so that stray bytes before it
// (noise, an adapter's echo of the request) do not hide it. Address, function, byte count or
// register, and CRC must all match; an exception reply matches as an exception.
Match matchReply(const Request& request, const Bytes& received);

// The register values of a matching read reply.
std::vector<std::uint16_t> registersOf(const Bytes& reply);

// "illegal data address" for 2; "exception 0x0C" for codes without a name.
std::string exceptionName(std::uint8_t code);

} // namespace vt58::codec
