/*
 * Converts between the two framings by swapping the RTU checksum for a six-byte prefix and back.
 * parse keeps nothing between calls: it reads from the start of the stream each time and leaves
 * removing the used bytes to its caller.
 */
#include "codec/Mbap.h"

#include "codec/Module1.h"
#include "codec/Rtu.h"

namespace vt58::codec::mbap {

std::optional<Bytes> fromRtu(std::uint16_t transaction, const Bytes& rtuFrame)
{
    // Address, function and CRC at the least.
    if (rtuFrame.size() < 4 || rtuFrame.size() - 3 > MaxPduLength)
        return std::nullopt;
    const std::size_t unitAndPdu = rtuFrame.size() - 2;
    Bytes adu;
    // HeaderLength counts the unit id, and so does unitAndPdu, hence the 1 less: an 8-byte RTU
    // frame gives 6 + 6 = 12 bytes.
    adu.reserve(HeaderLength - 1 + unitAndPdu);
    put16(adu, transaction);
    put16(adu, 0);
    put16(adu, static_cast<std::uint16_t>(unitAndPdu));
    adu.insert(adu.end(), rtuFrame.begin(), rtuFrame.begin() + static_cast<std::ptrdiff_t>(unitAndPdu));
    return adu;
}

Parse parse(const Bytes& stream)
{
    Parse p;
    if (stream.size() < HeaderLength)
        return p;
    const std::uint16_t protocol = get16(stream, 2);
    const std::uint16_t length = get16(stream, 4); // unit id and PDU
    // Checked before waiting for the body, so a bad header is refused at once.
    if (protocol != 0 || length < 2 || length > MaxPduLength + 1) {
        p.kind = Parse::Invalid;
        return p;
    }
    const std::size_t total = HeaderLength - 1 + length;
    if (stream.size() < total)
        return p;
    p.kind = Parse::Complete;
    p.length = total;
    p.adu.transaction = get16(stream, 0);
    p.adu.rtuFrame.assign(stream.begin() + HeaderLength - 1, stream.begin() + static_cast<std::ptrdiff_t>(total));
    appendCRC(p.adu.rtuFrame);
    return p;
}

} // namespace vt58::codec::mbap
