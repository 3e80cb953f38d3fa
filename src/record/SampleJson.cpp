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
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

} // namespace

std::string string(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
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
            end = std::min(text.find(',', at), text.size() - 1);
        }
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
    if (!hasAddress)
        return std::nullopt;
    return origin;
}

} // namespace vt58::record::json
