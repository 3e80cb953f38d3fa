#pragma once
// The module's baud rates, one numeric table, and every text of them drawn from it at compile
// time: the rate list of the baud field, the PC side's list, help and completion words.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vt58::device {

// The module's rates in bit/s: a baud code is its position.
inline constexpr std::array<std::int32_t, 12> BaudRates
    = { 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200 };
// The baud-rate codes that the PC side cannot run at (43000, 56000).
inline constexpr std::uint16_t UnsupportedBaudCodes[] = { 8, 9 };

// Whether the PC side runs at the rate of this code.
constexpr bool pcRuns(std::size_t code)
{
    for (auto c : UnsupportedBaudCodes)
        if (c == code)
            return false;
    return code < BaudRates.size();
}

// Text kept in the object itself, so that a constant of it can be viewed for the whole program.
struct RateText {
    char chars[128] {};
    std::size_t size = 0;

    constexpr void add(std::string_view s)
    {
        for (char c : s)
            chars[size++] = c;
    }
    constexpr void add(std::int32_t rate)
    {
        char digits[10] {};
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + rate % 10);
            rate /= 10;
        } while (rate > 0);
        while (n > 0)
            chars[size++] = digits[--n];
    }
    constexpr operator std::string_view() const { return { chars, size }; }
};

// prefix, the rates of the codes that pass keep in order with separator between them, suffix.
constexpr RateText rateText(
    std::string_view prefix, std::string_view separator, bool (*keep)(std::size_t), std::string_view suffix)
{
    RateText t;
    t.add(prefix);
    bool first = true;
    for (std::size_t code = 0; code < BaudRates.size(); ++code) {
        if (!keep(code))
            continue;
        if (!first)
            t.add(separator);
        t.add(BaudRates[code]);
        first = false;
    }
    t.add(suffix);
    return t;
}

namespace rates {
struct Digits {
    RateText text;
    std::size_t start[BaudRates.size() + 1] {};
};
constexpr Digits digits()
{
    Digits d;
    for (std::size_t code = 0; code < BaudRates.size(); ++code) {
        d.start[code] = d.text.size;
        d.text.add(BaudRates[code]);
    }
    d.start[BaudRates.size()] = d.text.size;
    return d;
}
inline constexpr Digits allDigits = digits();
constexpr std::array<std::string_view, BaudRates.size()> texts()
{
    std::array<std::string_view, BaudRates.size()> t {};
    for (std::size_t code = 0; code < t.size(); ++code)
        t[code] = std::string_view(
            allDigits.text.chars + allDigits.start[code], allDigits.start[code + 1] - allDigits.start[code]);
    return t;
}
inline constexpr RateText pcRates = rateText("", " ", pcRuns, "");
} // namespace rates

// The module's rates as the baud field's texts: a baud code is its position.
inline constexpr std::array<std::string_view, BaudRates.size()> BaudTexts = rates::texts();
// The rates of the module's list that the PC side runs at, blank-separated.
inline constexpr std::string_view PcRatesText = rates::pcRates;

} // namespace vt58::device
