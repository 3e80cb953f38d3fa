#pragma once
// The module's Modbus RTU slave: one complete request frame in, the reply frame or silence out.

#include "RegisterBank.h"
#include "codec/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vt58::sim {

// Faults that change what the module answers (the ones that change timing live in the server).
struct Behaviour {
    // Answer every request addressed to the module with this exception code.
    std::optional<std::uint8_t> exception;
    // Answer a read of two registers with the first one only.
    bool shortRead = false;
    // Acknowledge writes but keep the old values.
    bool ignoreWrites = false;
};

// The longest frame of the line.
constexpr std::size_t MaxFrame = 256;
// A whole request frame: address, function and the two CRC bytes at the least, its CRC right.
bool isFrame(const codec::Bytes& frame);

class RequestHandler {
public:
    RequestHandler(RegisterBank& bank, const Behaviour& behaviour);

    // Silence for a frame too short, with a wrong CRC or for another station.
    std::optional<codec::Bytes> handle(const codec::Bytes& request);

private:
    codec::Bytes exceptionReply(const codec::Bytes& request, std::uint8_t code) const;
    codec::Bytes readHolding(const codec::Bytes& request) const;
    codec::Bytes writeSingle(const codec::Bytes& request);
    codec::Bytes writeMultiple(const codec::Bytes& request);

    RegisterBank& m_bank;
    const Behaviour& m_behaviour;
};

} // namespace vt58::sim
