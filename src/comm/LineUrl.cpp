/*
 * Splits a line's URL into kind, host and port, and writes it back from these. looksLikeUrl tests
 * the form of the scheme alone, while parse goes through scheme, host and port in turn and stops
 * at the first failure with a message for the user. The Schemes table serves both parse and
 * scheme(), so a new kind needs its row there to be read and written.
 */
#include "comm/LineUrl.h"

#include <charconv>

namespace vt58::comm {

namespace {
struct Scheme {
    std::string_view name;
    LineUrl::Kind kind;
};
constexpr Scheme Schemes[] = {
    { "tcp", LineUrl::Kind::Tcp },
    { "modbus-tcp", LineUrl::Kind::ModbusTcp },
    { "rfc2217", LineUrl::Kind::Rfc2217 },
};

// The caller may pass no string for the message, so it is written only if there is one.
bool fail(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
    return false;
}

// Letters, digits, '-', '.' (names), ':' and '%' (IPv6 and its zone) only: nothing a resolver
// or a log line could take for something else.
bool hostCharacters(std::string_view host, bool v6)
{
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || (v6 && (c == ':' || c == '%'));
        if (!ok)
            return false;
    }
    return true;
}
} // namespace

bool LineUrl::looksLikeUrl(std::string_view text)
{
    const auto sep = text.find("://");
    if (sep == std::string_view::npos || sep == 0)
        return false;
    for (const char c : text.substr(0, sep))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '+'))
            return false;
    return true;
}

std::optional<LineUrl> LineUrl::parse(std::string_view text, std::string* error)
{
    return parse(text, false, error);
}

std::optional<LineUrl> LineUrl::parse(std::string_view text, bool emptyHost, std::string* error)
{
    const auto sep = text.find("://");
    if (sep == std::string_view::npos) {
        fail(error, "'" + std::string(text) + "' is not a URL");
        return std::nullopt;
    }
    const std::string_view scheme = text.substr(0, sep);
    LineUrl url;
    bool known = false;
    for (const Scheme& s : Schemes)
        if (s.name == scheme) {
            url.kind = s.kind;
            known = true;
        }
    if (!known) {
        fail(error, "'" + std::string(scheme) + "://' is not a line: use tcp://, modbus-tcp:// or rfc2217://");
        return std::nullopt;
    }
    const std::string form = url.kind == Kind::ModbusTcp ? "HOST[:PORT]" : "HOST:PORT";
    const std::string usage = url.scheme() + "://" + form;
    std::string_view rest = text.substr(sep + 3);
    // One closing slash is tolerated; a second stays in the text and fails the host or port check.
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    std::string_view host;
    std::string_view port;
    bool v6 = false;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            fail(error, "'" + std::string(text) + "': an IPv6 address needs its closing ']'");
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        v6 = true;
        // With the brackets gone, rest is empty or starts with the port's colon. The hasPort test
        // below depends on this, as the address has colons of its own.
        rest.remove_prefix(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            fail(error, "'" + std::string(text) + "' is not " + usage);
            return std::nullopt;
        }
        if (!rest.empty())
            port = rest.substr(1);
        if (host.empty() || host.find(':') == std::string_view::npos) {
            fail(error, "'" + std::string(text) + "': brackets hold an IPv6 address");
            return std::nullopt;
        }
    } else {
        // The last colon parts host and port, so a colon left in the host means an unbracketed
        // IPv6 address: "::1" splits into ":" and "1" and is refused.
        const auto colon = rest.rfind(':');
        host = colon == std::string_view::npos ? rest : rest.substr(0, colon);
        if (colon != std::string_view::npos)
            port = rest.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) {
            fail(error, "'" + std::string(text) + "': write an IPv6 address in brackets, as [::1]");
            return std::nullopt;
        }
    }
    // True for "HOST:" too, so an empty port is an error even for modbus-tcp; the default applies
    // when the colon is missing as well.
    const bool hasPort = rest.find(':') != std::string_view::npos;
    if ((host.empty() && !emptyHost) || host.size() > 253 || !hostCharacters(host, v6)) {
        fail(error, "'" + std::string(text) + "' names no usable host: " + usage);
        return std::nullopt;
    }
    if (!hasPort) {
        if (url.kind != Kind::ModbusTcp) {
            fail(error, url.scheme() + ":// needs a port: " + usage);
            return std::nullopt;
        }
        url.port = ModbusTcpPort;
    } else {
        int value = 0;
        // from_chars stops at the first character that is no digit, so the end must be compared
        // too: "40x1" would otherwise pass as 40. It accepts a minus sign, which the lower bound
        // then refuses.
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < (emptyHost ? 0 : 1)
            || value > 65535) {
            fail(error,
                "'" + std::string(text) + "': the port is a number from " + (emptyHost ? "0" : "1")
                    + " to 65535: " + usage);
            return std::nullopt;
        }
        url.port = value;
    }
    url.host = std::string(host);
    return url;
}

std::string LineUrl::scheme() const
{
    for (const Scheme& s : Schemes)
        if (s.kind == kind)
            return std::string(s.name);
    return {};
}

std::string LineUrl::text() const
{
    const bool v6 = host.find(':') != std::string::npos;
    return scheme() + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace vt58::comm
