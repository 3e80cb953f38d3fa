/*
 * Turns Modbus requests into RTU frames and finds their replies in a received byte run. A PDU
 * builder writes the function code and fields, framed adds address and CRC, and readRequest or
 * writeRequest keeps beside the frame the fields a reply is later compared with. matchReply uses
 * those fields to cut the reply frame out of what came, and registersOf reads the values from such
 * a frame. put16 and get16 fix the byte order for both directions. requestLength does the
 * measuring for the receiving side of a request.
 */
#include "codec/Rtu.h"

#include "codec/Module1.h"

#include <cstdio>

namespace vt58::codec {

namespace {
// Copies the slice out because CheckCRC starts at the front of the buffer it gets. The caller must
// have checked that at + n lies within b.
bool crcAt(const Bytes& b, std::size_t at, std::size_t n)
{
    const Bytes frame(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
    return CheckCRC(frame, static_cast<std::int16_t>(n));
}

struct ExceptionName {
    std::uint8_t code;
    const char* name;
};

constexpr ExceptionName exceptionNames[] = {
    { exception::IllegalFunction, "illegal function" },
    { exception::IllegalAddress, "illegal data address" },
    { exception::IllegalValue, "illegal data value" },
    { exception::DeviceFailure, "server device failure" },
    { 0x05, "acknowledge" },
    { 0x06, "server device busy" },
    { 0x08, "memory parity error" },
    { exception::GatewayPathUnavailable, "gateway path unavailable" },
    { exception::GatewayTargetFailed, "gateway target device failed to respond" },
};

const ExceptionName* nameOf(std::uint8_t code)
{
    for (const auto& n : exceptionNames)
        if (n.code == code)
            return &n;
    return nullptr;
}

// Functions 0x03 and 0x06 share one five-byte shape: the code, the register, then a count or a
// value.
Bytes twoFieldPdu(std::uint8_t fn, std::uint16_t first, std::uint16_t second)
{
    Bytes pdu { fn };
    put16(pdu, first);
    put16(pdu, second);
    return pdu;
}

// The format must take exactly one integer; snprintf cuts longer text to fit the buffer.
std::string codeDigits(const char* format, std::uint8_t code)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, format, code);
    return buf;
}
} // namespace

void put16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// Reads b[at] and b[at + 1] without a bounds check, so callers test the size first. Bytes 00 28
// give 40.
std::uint16_t get16(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

Bytes readPdu(std::uint16_t reg, std::uint16_t count)
{
    return twoFieldPdu(function::ReadHolding, reg, count);
}

Bytes writeSinglePdu(std::uint16_t reg, std::uint16_t value)
{
    return twoFieldPdu(function::WriteSingle, reg, value);
}

Bytes writeMultiplePdu(std::uint16_t reg, std::span<const std::uint16_t> values)
{
    Bytes pdu { function::WriteMultiple };
    put16(pdu, reg);
    put16(pdu, static_cast<std::uint16_t>(values.size()));
    // The byte count is a single byte, so the list may hold at most 127 values (254 bytes).
    pdu.push_back(static_cast<std::uint8_t>(2 * values.size()));
    for (auto v : values)
        put16(pdu, v);
    return pdu;
}

Bytes writePdu(std::uint16_t reg, std::span<const std::uint16_t> values)
{
    // An empty list also takes the 0x10 form, with a count of 0.
    return values.size() == 1 ? writeSinglePdu(reg, values[0]) : writeMultiplePdu(reg, values);
}

Bytes framed(std::uint8_t address, const Bytes& pdu)
{
    Bytes frame;
    // Three more than the PDU: one address byte and two CRC bytes.
    frame.reserve(pdu.size() + 3);
    frame.push_back(address);
    for (auto b : pdu)
        frame.push_back(b);
    appendCRC(frame);
    return frame;
}

std::size_t Request::replyLength() const
{
    return codec::replyLength(function, count);
}

Request readRequest(std::uint8_t address, std::uint16_t reg, std::uint16_t count)
{
    Request r;
    r.address = address;
    r.function = function::ReadHolding;
    r.reg = reg;
    r.count = count;
    r.frame = framed(address, readPdu(reg, count));
    return r;
}

Request writeRequest(std::uint8_t address, std::uint16_t reg, std::span<const std::uint16_t> values)
{
    Request r;
    r.address = address;
    r.reg = reg;
    r.count = static_cast<std::uint16_t>(values.size());
    r.frame = framed(address, writePdu(reg, values));
    // Byte 1 follows the address, so this picks up whichever function writePdu chose and the two
    // cannot disagree.
    r.function = r.frame[1];
    return r;
}

std::optional<std::size_t> requestLength(const Bytes& received)
{
    if (received.size() < 2)
        return std::nullopt;
    switch (received[1]) {
    case function::ReadHolding:
    case function::WriteSingle:
        // Address, function, two 16-bit fields and the CRC: 1 + 1 + 4 + 2.
        return 8;
    case function::WriteMultiple:
        if (received.size() < 7)
            return std::nullopt;
        // Seven bytes up to and including the byte count, the data, and two of CRC: two registers
        // make 9 + 4 = 13.
        return 9 + std::size_t(received[6]);
    default:
        return std::nullopt;
    }
}

std::size_t replyLength(std::uint8_t function, std::uint16_t count)
{
    // A read reply has address, function, byte count and CRC around its data, so two registers
    // take 9 bytes. The write replies repeat register and value or count, 8 bytes.
    return function == function::ReadHolding ? 5 + 2 * static_cast<std::size_t>(count) : 8;
}

Match matchReply(const Request& request, const Bytes& received)
{
    Match m;
    const std::size_t n = received.size();
    // Each offset is tried as a frame start, and a failed candidate moves on to the next, since
    // noise may look like a beginning. The pending and corrupt marks of earlier offsets stay set
    // even if a later one matches.
    for (std::size_t i = 0; i + 2 <= n; ++i) {
        if (!request.anyAddress && received[i] != request.address)
            continue;
        const std::uint8_t fn = received[i + 1];
        std::size_t len = 0;
        if (fn == (request.function | function::ExceptionFlag)) {
            len = ExceptionReplyLength;
        } else if (fn == request.function) {
            if (request.function == function::ReadHolding) {
                if (i + 3 > n) {
                    m.pending = true;
                    continue;
                }
                // This also passes over most echoes of the request: after 03, the echo of "03 00
                // 28 00 02" has 00 where the reply has 04.
                if (received[i + 2] != 2 * request.count)
                    continue;
            } else if (i + 4 <= n && get16(received, i + 2) != request.reg) {
                // With fewer than four bytes the register cannot be compared yet; the length test
                // below then marks the candidate pending.
                continue;
            }
            len = request.replyLength();
        } else {
            continue;
        }
        if (i + len > n) {
            m.pending = true;
            continue;
        }
        if (!crcAt(received, i, len)) {
            m.corrupt = true;
            continue;
        }
        m.frame.assign(
            received.begin() + static_cast<std::ptrdiff_t>(i), received.begin() + static_cast<std::ptrdiff_t>(i + len));
        if (fn & function::ExceptionFlag) {
            m.kind = Match::Exception;
            // The length test has already assured five bytes, so the code after the function byte
            // is there.
            m.exceptionCode = received[i + 2];
        } else {
            m.kind = Match::Reply;
        }
        return m;
    }
    return m;
}

std::vector<std::uint16_t> registersOf(const Bytes& reply)
{
    std::vector<std::uint16_t> v;
    if (reply.size() < 5)
        return v;
    const std::size_t count = reply[2] / 2;
    // Bounded by both the byte count and the real size. A frame 01 03 04 00 0A 00 14 plus CRC
    // gives 10 and 20.
    for (std::size_t k = 0; k < count && 3 + 2 * k + 1 < reply.size(); ++k)
        v.push_back(get16(reply, 3 + 2 * k));
    return v;
}

std::string exceptionName(std::uint8_t code)
{
    const auto* n = nameOf(code);
    return n ? std::string(n->name) : codeDigits("exception 0x%02X", code);
}

} // namespace vt58::codec
