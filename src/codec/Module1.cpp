/*
 * Computes and checks frame checksums, and turns bytes into hex text and back. appendCRC and
 * CheckCRC both go through GetCRC and place the low byte first, so a frame closed by one passes
 * the other. The parser accepts what the printer writes when given a space as delimiter, except
 * the empty text.
 */
#include "codec/Module1.h"

namespace vt58::codec {

void GetCRC(const Bytes& Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH)
{
    std::uint32_t crc = 0xFFFF;
    for (int i = 0; i < Nums; ++i) {
        crc ^= Data[static_cast<std::size_t>(i)];
        // The lowest bit goes first, so the register shifts right and uses the bit-reversed
        // polynomial 0xA001.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1U) ? (crc >> 1) ^ 0xA001U : crc >> 1;
    }
    // A crc of 0xCDC5 gives crcL 0xC5 and crcH 0xCD.
    crcL = static_cast<std::uint8_t>(crc % 256);
    crcH = static_cast<std::uint8_t>(crc / 256);
}

bool CheckCRC(const Bytes& Data, std::int16_t Nums)
{
    // Also stops negative counts, which would make the indexes below wrap. Nums must not exceed
    // the size of Data.
    if (Nums < 3)
        return false;
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    GetCRC(Data, static_cast<std::int16_t>(Nums - 2), lo, hi);
    return lo == Data[static_cast<std::size_t>(Nums - 2)] && hi == Data[static_cast<std::size_t>(Nums - 1)];
}

std::string GetHEXString(const Bytes& bData)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    if (bData.empty())
        return out;
    out.reserve(bData.size() * 3);
    for (std::size_t i = 0; i < bData.size(); ++i) {
        if (i)
            out.push_back(' ');
        out.push_back(digits[bData[i] >> 4]);
        out.push_back(digits[bData[i] & 0x0F]);
    }
    return out;
}

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::uint8_t> parseToken(std::string_view token)
{
    if (token.empty())
        return std::nullopt;
    unsigned value = 0;
    for (char c : token) {
        const int d = hexValue(c);
        if (d < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(d);
        // Tested after each digit, so a long token cannot overflow value. "0041" passes as 65,
        // while "100" reaches 256 and is refused.
        if (value > 0xFF)
            return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}
} // namespace

std::optional<Bytes> GetByteArrForHexString(std::string_view inHexString, std::string_view Delimiter)
{
    const auto first = inHexString.find_first_not_of(' ');
    if (first == std::string_view::npos || Delimiter.empty())
        return std::nullopt;
    const auto last = inHexString.find_last_not_of(' ');
    std::string_view text = inHexString.substr(first, last - first + 1);

    Bytes out;
    for (;;) {
        const auto at = text.find(Delimiter);
        // Without a further delimiter, at is npos and substr takes all the remaining text as the
        // last token.
        const auto byte = parseToken(text.substr(0, at));
        if (!byte)
            return std::nullopt;
        out.push_back(*byte);
        if (at == std::string_view::npos)
            break;
        // After a closing delimiter the text is now empty, and the next round refuses it; "01,,02"
        // fails likewise on its middle token.
        text.remove_prefix(at + Delimiter.size());
    }
    return out;
}

void appendCRC(Bytes& frame)
{
    const auto n = frame.size();
    // Grown first so that both CRC positions exist when GetCRC takes references to them; n still
    // covers only the old bytes.
    frame.resize(n + 2);
    GetCRC(frame, static_cast<std::int16_t>(n), frame[n], frame[n + 1]);
}

} // namespace vt58::codec
