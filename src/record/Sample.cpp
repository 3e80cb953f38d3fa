/*
 * Turns raw register values, the system clock and ISO 8601 text into the values a sample carries,
 * and back into text. isoTime() and parseIsoTime() mirror each other: both shift by the UTC offset
 * and go through the pair of day-count functions, so the stored milliseconds stay in UTC while the
 * text shows local time. No state is kept between calls, and text that cannot be parsed gives an
 * empty optional.
 */
#include "record/Sample.h"

#include "device/Registers.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace vt58::record {

Reading Reading::fromRaw(std::int16_t raw)
{
    Reading r;
    r.raw = raw;
    r.open = raw == device::SensorErrorValue;
    r.temp = r.open ? 0.0 : raw / 10.0;
    return r;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // The year is made to start in March, so that a leap day is its last day: January and February
    // count to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the days in 400 years, and 719468 the days from 0000-03-01 to 1970-01-01. For
    // 1970-01-01 itself era is 4 and doe 135080, and 584388 + 135080 - 719468 gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    // Division in C++ truncates towards zero; this rounds down. For -1 ms and a day of 86400000 it
    // gives -1, so isoTime() gets 23:59:59.999 of 1969-12-31 rather than a negative time of day.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Exactly n digits at text[pos], as a number.
bool digits(std::string_view text, std::size_t pos, std::size_t n, int& out)
{
    if (pos + n > text.size())
        return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

WallTime wallTimeNow()
{
    const auto now = std::chrono::system_clock::now();
    WallTime w;
    w.ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm {};
    ::localtime_r(&t, &tm);
    w.utcOffsetMinutes = static_cast<int>(tm.tm_gmtoff / 60);
    return w;
}

std::string isoTime(std::int64_t ms, int utcOffsetMinutes)
{
    const std::int64_t local = ms + std::int64_t(utcOffsetMinutes) * 60000;
    const std::int64_t days = floorDiv(local, 86400000);
    const std::int64_t inDay = local - days * 86400000;
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    const int off = utcOffsetMinutes < 0 ? -utcOffsetMinutes : utcOffsetMinutes;
    char out[80];
    std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02d:%02d:%02d.%03d%c%02d:%02d", static_cast<long long>(y), m, d,
        int(inDay / 3600000), int(inDay / 60000 % 60), int(inDay / 1000 % 60), int(inDay % 1000),
        utcOffsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
    return out;
}

std::optional<WallTime> parseIsoTime(std::string_view text)
{
    int y, mo, d, h, mi, s;
    // The length test comes before the first plain index, since only digits() checks its own
    // bounds.
    if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-'
        || !digits(text, 8, 2, d) || (text[10] != 'T' && text[10] != ' ') || !digits(text, 11, 2, h) || text[13] != ':'
        || !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s))
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return std::nullopt;
    std::size_t pos = 19;
    int ms = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int scale = 100;
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Each digit weighs a tenth of the one before: .5 gives 500 and .1239 gives 123, as
            // scale has reached 0 by the fourth digit.
            ms += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
    }
    WallTime w;
    if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int oh, om;
        if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':'
            || !digits(text, pos + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        w.utcOffsetMinutes = (text[pos] == '-' ? -1 : 1) * (oh * 60 + om);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;
    const std::int64_t days = daysFromCivil(y, unsigned(mo), unsigned(d));
    // The offset is taken off to get back to UTC: 11:07 at +01:00 is stored as 10:07.
    w.ms = ((days * 24 + h) * 60 + mi) * 60000 + std::int64_t(s) * 1000 + ms - std::int64_t(w.utcOffsetMinutes) * 60000;
    return w;
}

std::string oneDecimal(std::int16_t raw)
{
    // As an int, even -32768 can be negated. The sign is put in front separately, since for -5 the
    // whole part is 0 and would lose it: the result is -0.5.
    const int v = raw;
    const int a = v < 0 ? -v : v;
    return (v < 0 ? "-" : "") + std::to_string(a / 10) + "." + char('0' + a % 10);
}

} // namespace vt58::record
