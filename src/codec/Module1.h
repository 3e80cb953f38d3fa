#pragma once
// The RTU frame codec: hex text to bytes and back, and the CRC-16/MODBUS.

#include "codec/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt58::codec {

// crcL and crcH are written only after all covered bytes have been read, so they
// may be the two positions of data just past the covered bytes.
void GetCRC(const Bytes& Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH);

// True when the first Nums bytes end in the CRC of the bytes before it; false below 3 bytes.
bool CheckCRC(const Bytes& Data, std::int16_t Nums);

// Two upper-case hex digits per byte, one space between bytes.
std::string GetHEXString(const Bytes& bData);

// Tokens of 1 or more hex digits, value 0..255, split at Delimiter (spaces at either end of
// the text are ignored). Empty or bad tokens give no array; so does an empty text.
std::optional<Bytes> GetByteArrForHexString(std::string_view inHexString, std::string_view Delimiter);

// Appends the CRC to a frame, low byte first.
void appendCRC(Bytes& frame);

} // namespace vt58::codec
