#pragma once
// A network line named by a URL where a port is named: tcp://HOST:PORT (RTU frames over a
// plain TCP stream), modbus-tcp://HOST[:PORT] (Modbus TCP to a gateway, port 502 by default)
// and rfc2217://HOST:PORT (telnet with COM-port control). HOST is an IPv4 address, an IPv6
// address in brackets ([::1]) or a host name.

#include <optional>
#include <string>
#include <string_view>

namespace vt58::comm {

struct LineUrl {
    enum class Kind { Tcp, ModbusTcp, Rfc2217 };
    Kind kind = Kind::Tcp;
    std::string host; // without the brackets of an IPv6 address; empty: the loopback addresses
    int port = 0;

    static constexpr int ModbusTcpPort = 502;

    // Whether the text is meant as a URL at all ("scheme://"), so that a wrong one is named as
    // such rather than as a missing device.
    static bool looksLikeUrl(std::string_view text);
    // The URL, or why the text is not one: "tcp:// needs a port: tcp://HOST:PORT".
    static std::optional<LineUrl> parse(std::string_view text, std::string* error = nullptr);
    // Empty hosts and port 0 are refused unless allowed (a listener's tcp://:PORT, port 0 for
    // one the system picks).
    static std::optional<LineUrl> parse(std::string_view text, bool emptyHost, std::string* error);

    // "tcp", "modbus-tcp", "rfc2217"
    std::string scheme() const;
    // The URL as written back: "tcp://[::1]:4001".
    std::string text() const;
    // Whether our line settings reach the module's line (not through a raw server or a gateway).
    bool carriesLineSettings() const { return kind == Kind::Rfc2217; }
};

} // namespace vt58::comm
