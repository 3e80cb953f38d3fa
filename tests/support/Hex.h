#pragma once
// Bytes written as hex text in test tables: hex("01 03 00 03 00 01"), and the CRC added to them.

#include "codec/Bytes.h"
#include "codec/Module1.h"

#include <QString>

#include <string_view>

namespace vt58::test {

// A malformed text is a fault of the test itself, so it fails hard.
inline codec::Bytes hex(std::string_view text)
{
    return codec::GetByteArrForHexString(text, " ").value();
}

inline codec::Bytes hex(const char* text)
{
    return hex(std::string_view(text));
}

inline codec::Bytes hex(const QString& text)
{
    return hex(text.toStdString());
}

// The frame with its CRC appended: for rows whose CRC no published vector gives.
inline codec::Bytes framed(std::string_view text)
{
    codec::Bytes b = hex(text);
    codec::appendCRC(b);
    return b;
}

} // namespace vt58::test
