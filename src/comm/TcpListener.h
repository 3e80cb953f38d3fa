#pragma once
// The listening sockets of a server named by a URL: a numeric address and a port, or no address
// for the two loopback addresses 127.0.0.1 and ::1 (never every interface). Connections taken
// from it are non-blocking, close on exec, with TCP_NODELAY on.

#include "codec/Bytes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt58::comm {

class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    TcpListener(TcpListener&& other) noexcept;
    TcpListener& operator=(TcpListener&& other) noexcept;

    // Listens on the address (empty: both loopback addresses, the second on the port the first
    // took); port 0 lets the system pick one. Nothing, or why it cannot.
    std::optional<std::string> listen(const std::string& host, int port);
    void close();

    const std::vector<int>& descriptors() const { return m_fds; }
    int port() const { return m_port; }
    // No address but a loopback one was asked for.
    bool loopbackOnly() const;
    // The URL a client can take as it is: the IPv4 loopback for no address, IPv6 in brackets.
    std::string url(std::string_view scheme) const;
    // "127.0.0.1:1502 and [::1]:1502"
    std::string where() const;

    // A connection waiting on one of the descriptors; -1 when none is.
    static int accept(int listeningFd);
    // The peer's address of a connection: "127.0.0.1:40112", "[::1]:40112".
    static std::string peerOf(int fd);
    // Whether the numeric address is one of this machine's loopback addresses.
    static bool isLoopback(const std::string& host);
    // Sends what the connection takes now of unsent, without blocking, and drops it from there;
    // false when the connection is gone (closed or reset by the peer).
    static bool sendSome(int fd, codec::Bytes& unsent);

private:
    std::vector<int> m_fds;
    std::string m_host;
    int m_port = 0;
};

} // namespace vt58::comm
