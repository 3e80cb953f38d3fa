// The hex-text parser and printer and the CRC on arbitrary input. Printing then parsing
// gives the bytes back; parsing then printing gives the canonical text of what was read;
// a frame closed by its CRC passes the check, and one changed byte fails it.

#include "FuzzInput.h"
#include "codec/Module1.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vt58::codec;
using vt58::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Bytes bytes(data, data + size);

    const std::string printed = GetHEXString(bytes);
    require(printed.size() == (size == 0 ? 0 : size * 3 - 1));
    const auto back = GetByteArrForHexString(printed, " ");
    require(size == 0 ? !back : back && *back == bytes);

    if (const auto parsed = GetByteArrForHexString(text, " ")) {
        require(!parsed->empty());
        const auto again = GetByteArrForHexString(GetHEXString(*parsed), " ");
        require(again && *again == *parsed);
    }

    // Any delimiter: the first byte gives its length, the text follows it.
    if (size > 0) {
        const std::size_t n = 1 + data[0] % 3;
        if (size > n) {
            const auto delimiter = text.substr(1, n);
            if (const auto parsed = GetByteArrForHexString(text.substr(1 + n), delimiter))
                require(!parsed->empty());
        }
    }

    // A frame needs one covered byte at least: three bytes in all.
    if (size > 0) {
        Bytes frame = bytes;
        appendCRC(frame);
        const auto n = static_cast<std::int16_t>(frame.size());
        require(CheckCRC(frame, n));
        frame[data[0] % frame.size()] ^= 0x01;
        require(!CheckCRC(frame, n));
    }
    return 0;
}
