#pragma once
// Modbus TCP framing (the MBAP header) around the same request and reply bodies as RTU: a
// transaction id, protocol 0, the length of what follows, then the unit id in place of the
// station address and the PDU, with no CRC. A network line turns the master's RTU frames into
// these and the replies back, so that everything above the line keeps one kind of frame.

#include "codec/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vt58::codec::mbap {

constexpr std::size_t HeaderLength = 7; // transaction, protocol, length, unit
// A PDU is at most 253 bytes, as in RTU (256 less address and CRC).
constexpr std::size_t MaxPduLength = 253;
constexpr std::size_t MaxAduLength = HeaderLength + MaxPduLength;

// The ADU of an RTU frame (address, PDU, CRC): the CRC dropped, the address as unit id.
// Nothing for a frame too short or too long to carry a PDU.
std::optional<Bytes> fromRtu(std::uint16_t transaction, const Bytes& rtuFrame);

struct Adu {
    std::uint16_t transaction = 0;
    Bytes rtuFrame; // unit id, PDU and their CRC: the frame as a station on the line sends it
};

// The first ADU at the start of a stream of received bytes.
struct Parse {
    enum Kind {
        Incomplete, // too few bytes yet for the ADU the header announces
        Complete, // adu holds it; length bytes of the stream are used
        Invalid, // not an MBAP header (protocol other than 0, a length no PDU has)
    } kind
        = Incomplete;
    Adu adu;
    std::size_t length = 0;
};
Parse parse(const Bytes& stream);

} // namespace vt58::codec::mbap
