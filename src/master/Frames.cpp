#include "master/Frames.h"

#include "codec/Module1.h"

#include <cmath>
#include <cstdio>

namespace vt58::master {

int bitsPerChar(const LineSettings& line)
{
    return 1 + 8 + (line.parity != 0 ? 1 : 0) + (line.stopBits >= 2 ? 2 : 1);
}

double wireMs(std::size_t chars, const LineSettings& line)
{
    return static_cast<double>(chars) * bitsPerChar(line) * 1000.0 / line.baud;
}

int defaultTimeoutMs(std::size_t requestBytes, std::size_t replyBytes, const LineSettings& line)
{
    return static_cast<int>(std::ceil(wireMs(requestBytes + replyBytes, line))) + ModuleTurnaroundMs + TimeoutMarginMs;
}

std::size_t Request::replyLength() const
{
    return function == 0x03 ? 5 + 2 * static_cast<std::size_t>(count) : 8;
}

namespace {
void put16(codec::Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

std::uint16_t get16(const codec::Bytes& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

bool crcAt(const codec::Bytes& b, std::size_t at, std::size_t n)
{
    const codec::Bytes frame(
        b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
    return codec::CheckCRC(frame, static_cast<std::int16_t>(n));
}
} // namespace

Request readRequest(std::uint8_t address, std::uint16_t reg, std::uint16_t count)
{
    Request r;
    r.address = address;
    r.function = 0x03;
    r.reg = reg;
    r.count = count;
    r.frame = { address, 0x03 };
    put16(r.frame, reg);
    put16(r.frame, count);
    codec::appendCRC(r.frame);
    return r;
}

Request writeRequest(std::uint8_t address, std::uint16_t reg, std::span<const std::uint16_t> values)
{
    Request r;
    r.address = address;
    r.reg = reg;
    r.count = static_cast<std::uint16_t>(values.size());
    if (values.size() == 1) {
        r.function = 0x06;
        r.frame = { address, 0x06 };
        put16(r.frame, reg);
        put16(r.frame, values[0]);
    } else {
        r.function = 0x10;
        r.frame = { address, 0x10 };
        put16(r.frame, reg);
        put16(r.frame, r.count);
        r.frame.push_back(static_cast<std::uint8_t>(2 * values.size()));
        for (auto v : values)
            put16(r.frame, v);
    }
    codec::appendCRC(r.frame);
    return r;
}

Request probeRequest()
{
    Request r = readRequest(0, 0, 5);
    r.anyAddress = true;
    return r;
}

Match matchReply(const Request& request, const codec::Bytes& received)
{
    Match m;
    const std::size_t n = received.size();
    for (std::size_t i = 0; i + 2 <= n; ++i) {
        if (!request.anyAddress && received[i] != request.address)
            continue;
        const std::uint8_t fn = received[i + 1];
        std::size_t len = 0;
        if (fn == (request.function | 0x80)) {
            len = 5;
        } else if (fn == request.function) {
            if (request.function == 0x03) {
                if (i + 3 > n) {
                    m.pending = true;
                    continue;
                }
                if (received[i + 2] != 2 * request.count)
                    continue;
            } else if (i + 4 <= n && get16(received, i + 2) != request.reg) {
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
        if (fn & 0x80) {
            m.kind = Match::Exception;
            m.exceptionCode = received[i + 2];
        } else {
            m.kind = Match::Reply;
        }
        return m;
    }
    return m;
}

std::vector<std::uint16_t> registersOf(const codec::Bytes& reply)
{
    std::vector<std::uint16_t> v;
    if (reply.size() < 5)
        return v;
    const std::size_t count = reply[2] / 2;
    for (std::size_t k = 0; k < count && 3 + 2 * k + 1 < reply.size(); ++k)
        v.push_back(get16(reply, 3 + 2 * k));
    return v;
}

std::string exceptionName(std::uint8_t code)
{
    switch (code) {
    case 1:
        return "illegal function";
    case 2:
        return "illegal data address";
    case 3:
        return "illegal data value";
    case 4:
        return "server device failure";
    case 5:
        return "acknowledge";
    case 6:
        return "server device busy";
    case 8:
        return "memory parity error";
    case 10:
        return "gateway path unavailable";
    case 11:
        return "gateway target device failed to respond";
    default: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "exception 0x%02X", code);
        return buf;
    }
    }
}

} // namespace vt58::master
