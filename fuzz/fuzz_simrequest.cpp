// The simulator's request parser: the length it expects from the first bytes of a frame,
// and its answer to a whole frame, on arbitrary input. The first byte picks the module's
// faults and whether the frame is closed by a correct CRC, so that most frames reach the
// function handlers; any answer is a frame closed by its CRC.

#include "FuzzInput.h"
#include "RegisterBank.h"
#include "RequestHandler.h"
#include "codec/Module1.h"
#include "codec/Rtu.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vt58;
using codec::Bytes;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 512)
        return 0;
    const std::uint8_t flags = data[0];
    Bytes request(data + 1, data + size);
    if (flags & 0x01)
        codec::appendCRC(request);

    sim::RegisterBank bank;
    sim::Behaviour behaviour;
    if (flags & 0x02)
        behaviour.exception = static_cast<std::uint8_t>(flags >> 4);
    behaviour.shortRead = (flags & 0x04) != 0;
    behaviour.ignoreWrites = (flags & 0x08) != 0;
    sim::RequestHandler handler(bank, behaviour);

    // The serial side asks for the length after every byte, as they arrive.
    Bytes prefix;
    for (std::uint8_t b : request) {
        prefix.push_back(b);
        if (const auto n = codec::requestLength(prefix))
            require(*n >= 2);
    }

    // Twice: a write that went through must leave the bank able to answer again.
    for (int round = 0; round < 2; ++round) {
        if (const auto reply = handler.handle(request)) {
            require(reply->size() >= 5);
            require(codec::CheckCRC(*reply, static_cast<std::int16_t>(reply->size())));
            require((*reply)[0] == request[0]);
        }
    }
    return 0;
}
