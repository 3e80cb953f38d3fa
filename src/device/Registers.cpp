/*
 * Holds the table that ties each field of the module to its register, and converts register values
 * to the user's texts and back. formatValue and parseValue both branch on the field's encoding, so
 * a field's row alone decides how its value is shown and read. Number texts pass through
 * parseNumber, and for tenths also through tenthsOf, which scales, rounds and checks the range.
 * The table is constant, and no call leaves state behind for the next.
 */
#include "device/Registers.h"

#include <array>
#include <charconv>
#include <cmath>

namespace vt58::device {

namespace {
constexpr std::array<std::string_view, 3> parityTexts = { "none", "odd", "even" };
constexpr std::array<std::string_view, 3> stopTexts = { "1", "1.5", "2" };

using E = Encoding;
// The rows stand in the order of FieldId, because field() uses the id as the index; a row out of
// place stops the build at the static_assert below.
constexpr std::array<RegisterField, 12> fields = { {
    { FieldId::address, "address", 0x0001, E::Unsigned, true, false, {} },
    { FieldId::baud, "baud", 0x0003, E::Code, true, false, BaudTexts },
    { FieldId::parity, "parity", 0x0009, E::Code, true, false, parityTexts },
    { FieldId::stop, "stop", 0x0008, E::Code, true, false, stopTexts },
    { FieldId::ch1Type, "ch1.type", 0x0258, E::Code, true, false, TypeTexts },
    { FieldId::ch2Type, "ch2.type", 0x0259, E::Code, true, false, TypeTexts },
    { FieldId::ch1Offset, "ch1.offset", 0x01F4, E::Tenths, true, false, {} },
    { FieldId::ch2Offset, "ch2.offset", 0x01F5, E::Tenths, true, false, {} },
    { FieldId::ch1Temp, "ch1.temp", 0x0028, E::Tenths, false, true, {} },
    { FieldId::ch2Temp, "ch2.temp", 0x0029, E::Tenths, false, true, {} },
    { FieldId::moduleTemp, "module.temp", 0x0005, E::Tenths, false, true, {} },
    { FieldId::id, "id", 0x0021, E::Unsigned, false, false, {} },
} };

constexpr bool inIdOrder()
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (static_cast<std::size_t>(fields[i].id) != i)
            return false;
    return true;
}
static_assert(inIdOrder(), "field() looks fields up by their id");

// Folds only A to Z, whatever the locale; other characters must match exactly.
bool sameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view t)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!t.empty() && space(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && space(t.back()))
        t.remove_suffix(1);
    return t;
}
} // namespace

std::span<const RegisterField> registerTable()
{
    return fields;
}

const RegisterField& field(FieldId id)
{
    // No range check: id must be one of the enumerators.
    return fields[static_cast<std::size_t>(id)];
}

const RegisterField* fieldByName(std::string_view name)
{
    for (const auto& f : fields)
        if (f.name == name)
            return &f;
    return nullptr;
}

std::int32_t toSigned16(std::uint8_t hi, std::uint8_t lo)
{
    // Bytes F8 00 give 63488, and less 65536 that is -2048, the sensor error value.
    std::int32_t v = hi * 256 + lo;
    if (v > 32767)
        v -= 65536;
    return v;
}

std::string tenthsText(std::int32_t v)
{
    // The sign is set apart from the digits because -5 / 10 is 0 and would lose the minus: -5
    // becomes "-", "0" and ".5".
    const std::int32_t mag = v < 0 ? -v : v;
    std::string s = v < 0 ? "-" : "";
    s += std::to_string(mag / 10);
    if (mag % 10 != 0) {
        s += '.';
        s += static_cast<char>('0' + mag % 10);
    }
    return s;
}

std::string temperatureText(std::int32_t v)
{
    return v == SensorErrorValue ? std::string("错误") : tenthsText(v);
}

std::optional<std::string> formatValue(const RegisterField& f, std::uint16_t raw)
{
    switch (f.encoding) {
    case Encoding::Unsigned:
        return std::to_string(raw);
    case Encoding::Tenths: {
        const std::int32_t v = toSigned16(static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw & 0xFF));
        // Only a field marked with errorValue shows -2048 as the error; in an offset it is the
        // plain number -204.8.
        return f.errorValue ? temperatureText(v) : tenthsText(v);
    }
    case Encoding::Code:
        if (raw < f.codes.size())
            return std::string(f.codes[raw]);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> parseValue(const RegisterField& f, std::string_view text)
{
    switch (f.encoding) {
    case Encoding::Unsigned: {
        const auto n = parseNumber(text);
        // "9.0" passes and "9.5" does not. The range is tested before the cast, since converting a
        // double that does not fit is undefined.
        if (!n || *n != std::trunc(*n) || *n < 0 || *n > 65535)
            return std::nullopt;
        return static_cast<std::uint16_t>(*n);
    }
    case Encoding::Tenths: {
        const auto t = tenthsOf(text);
        if (!t)
            return std::nullopt;
        // The mask keeps the two's complement bits: "-0.5" gives -5 and so 0xFFFB, which
        // toSigned16 reads back as -5.
        return static_cast<std::uint16_t>(*t & 0xFFFF);
    }
    case Encoding::Code:
        text = trimmed(text);
        for (std::size_t i = 0; i < f.codes.size(); ++i)
            if (sameLetters(f.codes[i], text))
                return static_cast<std::uint16_t>(i);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> parseNumber(std::string_view text)
{
    text = trimmed(text);
    bool negative = false;
    // from_chars takes no leading plus, so the sign is removed here and put back at the end. A
    // second sign, as in "+-5", fails the next test.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars would take these spelled out; only digits make a number here.
    if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '.'))
        return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    // The whole text must be used up: "12x" is refused, while "1e3" is 1000.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return negative ? -v : v;
}

double roundHalfEven(double x)
{
    const double r = std::round(x); // halves away from zero
    // 2.5 rounds to 3, which is odd, and steps back to 2; -2.5 goes by -3 to -2; 3.5 stays at 4.
    if (std::fabs(x - std::trunc(x)) == 0.5 && std::fmod(r, 2.0) != 0)
        return r - std::copysign(1.0, x);
    return r;
}

std::optional<std::int32_t> tenthsOf(std::string_view text)
{
    const auto n = parseNumber(text);
    if (!n)
        return std::nullopt;
    const double t = roundHalfEven(*n * 10);
    // The limits apply to the rounded value: "3276.74" becomes 32767 and passes, "3276.75" becomes
    // 32768 and is refused.
    if (t < -32768 || t > 32767)
        return std::nullopt;
    return static_cast<std::int32_t>(t);
}

} // namespace vt58::device
