/*
 * Answers Modbus RTU requests against one RegisterBank. handle() stays silent for what the module
 * would not hear, applies a forced exception if there is one, then passes the frame to the method
 * for its function code, which checks the frame's shape before its registers and values. No state
 * is kept here between calls except references to the bank and the behaviour, so both must outlive
 * the handler.
 */
#include "RequestHandler.h"

#include "codec/Module1.h"
#include "codec/Rtu.h"

namespace vt58::sim {

using codec::Bytes;

using codec::get16;
using codec::put16;
using namespace codec::function;
using namespace codec::exception;

namespace {
Bytes withCrc(Bytes frame)
{
    codec::appendCRC(frame);
    return frame;
}
} // namespace

bool isFrame(const Bytes& frame)
{
    // Anything shorter is line noise.
    return frame.size() >= 4 && frame.size() <= MaxFrame && codec::CheckCRC(frame, std::int16_t(frame.size()));
}

RequestHandler::RequestHandler(RegisterBank& bank, const Behaviour& behaviour)
    : m_bank(bank)
    , m_behaviour(behaviour)
{
}

std::optional<Bytes> RequestHandler::handle(const Bytes& request)
{
    if (!isFrame(request))
        return std::nullopt;
    // The module answers its own station and also station 0, which the tool's probe uses.
    if (request[0] != 0 && request[0] != m_bank.line.address)
        return std::nullopt;
    // Placed after the station check, so a forced exception never answers for another station, and
    // before the switch, so no write takes place.
    if (m_behaviour.exception)
        return exceptionReply(request, *m_behaviour.exception);
    switch (request[1]) {
    case ReadHolding:
        return readHolding(request);
    case WriteSingle:
        return writeSingle(request);
    case WriteMultiple:
        return writeMultiple(request);
    default:
        return exceptionReply(request, IllegalFunction);
    }
}

Bytes RequestHandler::exceptionReply(const Bytes& request, std::uint8_t code) const
{
    return withCrc({ request[0], static_cast<std::uint8_t>(request[1] | ExceptionFlag), code });
}

Bytes RequestHandler::readHolding(const Bytes& request) const
{
    // Address, function, two 16-bit fields and the CRC make exactly 8 bytes; the reads below rely
    // on it.
    if (request.size() != 8)
        return exceptionReply(request, IllegalValue);
    const std::uint16_t first = get16(request, 2);
    std::uint16_t count = get16(request, 4);
    if (count < 1 || count > 125)
        return exceptionReply(request, IllegalValue);
    Bytes reply { request[0], ReadHolding, 0 };
    // The 32-bit counter lets a range run past the top: first 0xFFFF with count 2 reaches 0x10000
    // and is refused instead of wrapping to register 0.
    for (std::uint32_t reg = first; reg < std::uint32_t(first) + count; ++reg) {
        const auto value = reg <= 0xFFFF ? m_bank.read(std::uint16_t(reg)) : std::nullopt;
        if (!value)
            return exceptionReply(request, IllegalAddress);
        put16(reply, *value);
    }
    // Five bytes are the three header bytes and one register. The byte count and CRC are made
    // after the cut, so the reply is well formed but carries 2 data bytes instead of 4.
    if (m_behaviour.shortRead && count == 2)
        reply.resize(5);
    reply[2] = static_cast<std::uint8_t>(reply.size() - 3);
    return withCrc(std::move(reply));
}

Bytes RequestHandler::writeSingle(const Bytes& request)
{
    if (request.size() != 8)
        return exceptionReply(request, IllegalValue);
    const std::uint16_t reg = get16(request, 2);
    const std::uint16_t value = get16(request, 4);
    if (!RegisterBank::writable(reg))
        return exceptionReply(request, IllegalAddress);
    if (RegisterBank::check(reg, value) != Exception::None)
        return exceptionReply(request, IllegalValue);
    if (!m_behaviour.ignoreWrites)
        m_bank.write(reg, value);
    return request;
}

Bytes RequestHandler::writeMultiple(const Bytes& request)
{
    // Nine bytes are the frame without data. The minimum is tested first because request[6] must
    // exist before it is read.
    if (request.size() < 9 || request.size() != 9 + std::size_t(request[6]))
        return exceptionReply(request, IllegalValue);
    const std::uint16_t first = get16(request, 2);
    const std::uint16_t count = get16(request, 4);
    // 123 registers make 246 data bytes and a frame of 255, still within MaxFrame.
    if (count < 1 || count > 123 || request[6] != count * 2)
        return exceptionReply(request, IllegalValue);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t reg = first + i;
        if (reg > 0xFFFF || !RegisterBank::writable(std::uint16_t(reg)))
            return exceptionReply(request, IllegalAddress);
    }
    // All or nothing: one bad value leaves every register as it was.
    for (std::uint16_t i = 0; i < count; ++i) {
        if (RegisterBank::check(std::uint16_t(first + i), get16(request, 7 + 2 * i)) != Exception::None)
            return exceptionReply(request, IllegalValue);
    }
    if (!m_behaviour.ignoreWrites) {
        for (std::uint16_t i = 0; i < count; ++i)
            m_bank.write(std::uint16_t(first + i), get16(request, 7 + 2 * i));
    }
    Bytes reply(request.begin(), request.begin() + 6);
    return withCrc(std::move(reply));
}

} // namespace vt58::sim
