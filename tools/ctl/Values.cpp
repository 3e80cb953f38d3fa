#include "Values.h"

#include "Common.h"
#include "record/SampleCsv.h"
#include "record/SampleJson.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vt58::ctl {

using device::Encoding;
using device::FieldId;

std::string tenthsText(int tenths)
{
    const int mag = tenths < 0 ? -tenths : tenths;
    return (tenths < 0 ? "-" : "") + std::to_string(mag / 10) + "." + std::to_string(mag % 10);
}

int signedOf(std::uint16_t raw)
{
    return device::toSigned16(static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw & 0xFF));
}

namespace {

// Whether a decimal number's text ("0.10", "-1.25e1") is a whole number of tenths, digit by
// digit: in binary, 0.0999999999 × 10 lies as close to 1 as any rounding bound would allow.
bool wholeTenths(std::string_view text)
{
    const auto e = text.find_first_of("eE");
    long exponent = 0;
    if (e != std::string_view::npos) {
        const auto digits = text.substr(e + 1);
        if (!device::parseNumber(digits) || digits.size() > 6)
            return false;
        exponent = std::lround(*device::parseNumber(digits));
        text = text.substr(0, e);
    }
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    const auto point = text.find('.');
    const long wholeDigits = static_cast<long>(point == std::string_view::npos ? text.size() : point);
    long place = wholeDigits + exponent; // the power of ten after the digit at index 0, plus one
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            continue;
        --place;
        if (place < -1 && text[i] != '0')
            return false;
    }
    return true;
}

bool isNumeric(const master::Field& f)
{
    return f.encoding != Encoding::Code || f.id == FieldId::baud || f.id == FieldId::stop;
}
} // namespace

std::optional<std::uint16_t> checkValue(const master::Field& f, std::string_view text, std::string& why)
{
    switch (f.id) {
    case FieldId::address: {
        const auto v = device::parseValue(f, text);
        if (!v || *v < 1 || *v > 247) {
            why = "address must be a whole number " + settableRange(f);
            return std::nullopt;
        }
        return v;
    }
    case FieldId::baud: {
        const auto v = device::parseValue(f, text);
        const auto& bad = device::UnsupportedBaudCodes;
        if (v && std::find(std::begin(bad), std::end(bad), *v) != std::end(bad)) {
            why = "baud " + std::string(text)
                + " is refused: the PC side cannot run at it, so the module would be left unreachable";
            return std::nullopt;
        }
        if (!v)
            why = "baud must be " + settableRange(f);
        return v;
    }
    case FieldId::stop: {
        const auto n = device::parseNumber(text);
        for (std::size_t code = 0; n && code < f.codes.size(); ++code)
            if (device::parseNumber(f.codes[code]) == *n)
                return static_cast<std::uint16_t>(code);
        why = "stop must be 1, 1.5 or 2";
        return std::nullopt;
    }
    case FieldId::parity:
    case FieldId::ch1Type:
    case FieldId::ch2Type: {
        const auto v = device::parseValue(f, text);
        if (!v)
            why = std::string(f.name) + " must be " + settableRange(f);
        return v;
    }
    case FieldId::ch1Offset:
    case FieldId::ch2Offset: {
        const auto t = device::tenthsOf(text);
        if (!t || *t < -128 || *t > 127) {
            why = std::string(f.name) + " must be a number of degrees " + settableRange(f);
            return std::nullopt;
        }
        // Rounded, the module would keep another value than the one asked for and verify it.
        const double tenths = *device::parseNumber(text) * 10;
        if (!wholeTenths(trim(std::string(text)))) {
            const int below = static_cast<int>(std::floor(tenths));
            why = std::string(f.name) + " keeps tenths of a degree: the nearest values it holds are "
                + tenthsText(below) + " and " + tenthsText(below + 1);
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(*t & 0xFFFF);
    }
    default:
        why = std::string(f.name) + " is read only";
        return std::nullopt;
    }
}

std::string settableRange(const master::Field& f)
{
    switch (f.id) {
    case FieldId::address:
        return "from 1 to 247";
    case FieldId::baud:
        return "one of " + std::string(device::PcRatesText);
    case FieldId::ch1Offset:
    case FieldId::ch2Offset:
        return "from -12.8 to 12.7";
    default: {
        std::string list = "one of";
        for (auto c : f.codes)
            list += " " + std::string(c);
        return list;
    }
    }
}

std::optional<std::string> unsettable(const master::Field& f, std::uint16_t raw)
{
    std::string why;
    if (!f.writable || checkValue(f, displayValue(f, raw), why))
        return std::nullopt;
    return "lies outside the settable range, " + settableRange(f);
}

std::optional<std::uint16_t> heldValue(const master::Field& f, std::string_view text)
{
    const std::string t = trim(std::string(text));
    if (t.rfind("code ", 0) == 0) {
        const auto n = device::parseNumber(t.substr(5));
        if (!n || *n != std::trunc(*n) || *n < 0 || *n > 65535)
            return std::nullopt;
        return static_cast<std::uint16_t>(*n);
    }
    return device::parseValue(f, t);
}

bool isOpenSensor(const master::Field& f, std::uint16_t raw)
{
    return f.errorValue && signedOf(raw) == device::SensorErrorValue;
}

std::string displayValue(const master::Field& f, std::uint16_t raw)
{
    if (isOpenSensor(f, raw))
        return "open";
    switch (f.encoding) {
    case Encoding::Tenths:
        return tenthsText(signedOf(raw));
    case Encoding::Unsigned:
        return std::to_string(raw);
    case Encoding::Code:
        if (raw < f.codes.size())
            return std::string(f.codes[raw]);
        return "code " + std::to_string(raw);
    }
    return {};
}

std::string jsonValue(const master::Field& f, std::uint16_t raw)
{
    if (isOpenSensor(f, raw))
        return "null";
    if (f.encoding == Encoding::Code && raw >= f.codes.size())
        return jsonString("code " + std::to_string(raw));
    const std::string text = displayValue(f, raw);
    return isNumeric(f) ? text : jsonString(text);
}

std::string_view unitOf(const master::Field& f)
{
    if (f.encoding == Encoding::Tenths)
        return "°C";
    if (f.id == FieldId::baud)
        return "bit/s";
    return {};
}

std::optional<int> baudOfCode(std::uint16_t code)
{
    if (!device::pcRuns(code))
        return std::nullopt;
    return device::BaudRates[code];
}

int stopBitsOfCode(std::uint16_t code)
{
    return code == 0 ? 1 : 2;
}

std::string jsonString(std::string_view s)
{
    return record::json::string(s);
}

std::string csvCell(std::string_view s)
{
    return record::csv::textCell(s);
}

} // namespace vt58::ctl
