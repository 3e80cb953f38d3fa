/*
 * Writes a sample as a JSON object on one line and picks the address and ID back out of such a
 * line. row() builds the object with appendReading() for the three temperatures and string() for
 * the text, which escapes or replaces what JSON does not allow. originOf() is no general parser:
 * it walks key by key, with pastString() to step over strings, and gives nothing as soon as the
 * text leaves the pattern it knows.
 */
#include "record/SampleJson.h"

#include <charconv>
#include <cstdio>

namespace vt58::record::json {

namespace {

void appendReading(std::string& out, const char* name, const Reading& r)
{
    out += ", \"";
    out += name;
    out += ".temp\": ";
    // Both an open channel and an unanswered one give null; only the open flag tells them apart.
    if (r.hasValue()) {
        out += oneDecimal(*r.raw);
    } else {
        out += "null";
    }
    out += ", \"";
    out += name;
    out += r.open ? ".open\": true" : ".open\": false";
}

// Past one JSON string that starts at text[at]; npos when it never ends.
std::size_t pastString(std::string_view text, std::size_t at)
{
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        // The character after a backslash is skipped, so that an escaped quote does not end the
        // string.
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

} // namespace

namespace {
// The length of the well-formed UTF-8 sequence at text[at] (overlong forms, surrogates and
// code points past U+10FFFF are not), or 0.
std::size_t utf8Length(std::string_view text, std::size_t at)
{
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = b(0);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF; // the bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        // E0 followed by less than A0 would be overlong, and ED followed by more than 9F a
        // surrogate.
        lo = lead == 0xE0 ? 0xA0 : 0x80;
        hi = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would
        // pass U+10FFFF.
        lo = lead == 0xF0 ? 0x90 : 0x80;
        hi = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length comes first, so that b(1) is not read past the end of the text.
    if (at + n > text.size() || b(1) < lo || b(1) > hi)
        return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF)
            return 0;
    return n;
}
} // namespace

std::string string(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else if (u < 0x80) {
            out += c;
        } else if (const std::size_t n = utf8Length(text, i)) {
            out.append(text.substr(i, n));
            // The loop adds the last 1 itself: a 3-byte sequence moves i by 2 here.
            i += n - 1;
        } else {
            // A byte that is not UTF-8 (a device path may hold any): JSON text must be.
            out += "\\ufffd";
        }
    }
    return out + "\"";
}

std::string row(const Sample& s)
{
    std::string out = "{\"time\": \"" + isoTime(s.timeMs, s.utcOffsetMinutes) + "\", \"port\": " + string(s.port)
        + ", \"address\": " + std::to_string(s.address) + ", \"id\": " + (s.id ? std::to_string(*s.id) : "null");
    appendReading(out, "ch1", s.ch1);
    appendReading(out, "ch2", s.ch2);
    appendReading(out, "module", s.module);
    out += ", \"status\": " + string(s.status);
    // error and response_ms are left out when they do not apply, whereas an unknown id is written
    // as null.
    if (!s.answered())
        out += ", \"error\": " + string(s.error);
    if (s.responseMs)
        out += ", \"response_ms\": " + std::to_string(*s.responseMs);
    return out + "}";
}

std::optional<Origin> originOf(std::string_view text)
{
    // Our own rows only: an object of keys whose values are strings, numbers, null or
    // booleans. Strings are skipped whole, so that a port name cannot pose as a key.
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        return std::nullopt;
    Origin origin;
    bool hasAddress = false;
    std::size_t at = 1;
    while (at < text.size() - 1) {
        at = text.find_first_not_of(" ,", at);
        if (at == std::string_view::npos || at >= text.size() - 1 || text[at] != '"')
            return std::nullopt;
        const std::size_t keyEnd = pastString(text, at);
        if (keyEnd == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = text.substr(at + 1, keyEnd - at - 2);
        at = text.find_first_not_of(' ', keyEnd);
        if (at == std::string_view::npos || text[at] != ':')
            return std::nullopt;
        at = text.find_first_not_of(' ', at + 1);
        if (at == std::string_view::npos)
            return std::nullopt;
        std::size_t end;
        if (text[at] == '"') {
            end = pastString(text, at);
            if (end == std::string_view::npos)
                return std::nullopt;
        } else {
            // A value that is not a string runs to the next comma; the last one has none, and npos
            // is then cut down to the closing brace.
            end = std::min(text.find(',', at), text.size() - 1);
        }
        // A string value keeps its quotes here, so an address written as "1" fails in number() and
        // the row is refused.
        std::string_view value = text.substr(at, end - at);
        while (!value.empty() && value.back() == ' ')
            value.remove_suffix(1);
        auto number = [&](auto& out) {
            const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
            return ec == std::errc() && p == value.data() + value.size();
        };
        if (key == "address") {
            if (!number(origin.address))
                return std::nullopt;
            hasAddress = true;
        } else if (key == "id" && value != "null") {
            std::uint32_t id = 0;
            if (!number(id))
                return std::nullopt;
            origin.id = id;
        }
        at = end;
    }
    // An empty object gets here without entering the loop. The ID may be missing or null, the
    // address may not.
    if (!hasAddress)
        return std::nullopt;
    return origin;
}

} // namespace vt58::record::json
