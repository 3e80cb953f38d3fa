/*
 * Opens numeric addresses as non-blocking listening sockets, accepts connections from them and
 * sends queued bytes without waiting. listen collects one descriptor per address, and the stored
 * host and port then feed the texts that url and where build. The object owns its listening
 * descriptors and closes them on close, on a new listen, on move assignment and on destruction.
 * Accepted connections are not kept here, so closing them falls to the caller, and the static
 * helpers work on a bare descriptor or address.
 */
#include "comm/TcpListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace vt58::comm {

namespace {
// Connections not yet taken that the system holds for a listener.
constexpr int Backlog = 32;

// A colon settles it, because a host arrives here without its port and an IPv4 address has no
// colon.
bool isV6(const std::string& host)
{
    return host.find(':') != std::string::npos;
}

// A listening socket on one address, or -1 with errno set.
int listenOn(const std::string& address, int port, int& boundPort)
{
    sockaddr_storage storage {};
    socklen_t length = 0;
    void* host = nullptr;
    in_port_t* portField = nullptr;
    const int family = isV6(address) ? AF_INET6 : AF_INET;
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        host = &a->sin6_addr;
        portField = &a->sin6_port;
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        host = &a->sin_addr;
        portField = &a->sin_port;
        length = sizeof *a;
    }
    *portField = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(family, address.c_str(), host) != 1) {
        // inet_pton leaves errno alone for malformed text, so EINVAL is set here for listen to
        // turn into its own message.
        errno = EINVAL;
        return -1;
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Keeps an IPv6 socket off the IPv4 side: a listener on :: would otherwise also claim the port
    // for IPv4.
    if (family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, Backlog) != 0) {
        const int error = errno;
        ::close(fd);
        // close may overwrite errno, and the caller reports the reason bind or listen gave.
        errno = error;
        return -1;
    }
    // The port taken, for port 0: getsockname writes it where the port was asked for.
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    boundPort = ntohs(*portField);
    return fd;
}
} // namespace

TcpListener::~TcpListener()
{
    close();
}

// Leaves the source with an empty descriptor list, so its destructor cannot close sockets that now
// belong here.
TcpListener::TcpListener(TcpListener&& other) noexcept
    : m_fds(std::exchange(other.m_fds, {}))
    , m_host(std::move(other.m_host))
    , m_port(other.m_port)
{
}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept
{
    // Without this test a self-assignment would close the very sockets it is meant to keep.
    if (this != &other) {
        close();
        m_fds = std::exchange(other.m_fds, {});
        m_host = std::move(other.m_host);
        m_port = other.m_port;
    }
    return *this;
}

std::optional<std::string> TcpListener::listen(const std::string& host, int port)
{
    close();
    m_host = host;
    const std::vector<std::string> addresses
        = host.empty() ? std::vector<std::string> { "127.0.0.1", "::1" } : std::vector<std::string> { host };
    for (const std::string& address : addresses) {
        int bound = 0;
        const int fd = listenOn(address, port, bound);
        if (fd < 0) {
            // The reason is put into text before close runs, since closing the sockets already
            // opened may change errno. One failing address undoes the whole listen.
            const std::string why = errno == EINVAL ? std::string("not a numeric address") : std::strerror(errno);
            close();
            return "cannot listen on " + address + " port " + std::to_string(port) + ": " + why;
        }
        m_fds.push_back(fd);
        // With port 0 the first address might get 40112; the next one then asks for 40112 too, so
        // that one number serves both.
        port = bound;
    }
    m_port = port;
    return std::nullopt;
}

void TcpListener::close()
{
    for (const int fd : m_fds)
        ::close(fd);
    m_fds.clear();
}

bool TcpListener::loopbackOnly() const
{
    return m_host.empty() || isLoopback(m_host);
}

std::string TcpListener::url(std::string_view scheme) const
{
    // Brackets keep the colons of the address apart from the port: host ::1 with port 1502 gives
    // [::1]:1502.
    const std::string host = m_host.empty() ? "127.0.0.1" : isV6(m_host) ? "[" + m_host + "]" : m_host;
    return std::string(scheme) + "://" + host + ":" + std::to_string(m_port);
}

std::string TcpListener::where() const
{
    const std::string port = std::to_string(m_port);
    if (m_host.empty())
        return "127.0.0.1:" + port + " and [::1]:" + port;
    return (isV6(m_host) ? "[" + m_host + "]" : m_host) + ":" + port;
}

int TcpListener::accept(int listeningFd)
{
    // The flags are given again because Linux does not pass the listener's non-blocking mode on to
    // an accepted socket.
    const int fd = ::accept4(listeningFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

std::string TcpListener::peerOf(int fd)
{
    sockaddr_storage storage {};
    socklen_t length = sizeof storage;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return "(unknown peer)";
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(a->sin6_port));
    }
    const auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a->sin_port));
}

bool TcpListener::isLoopback(const std::string& host)
{
    in_addr v4 {};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool TcpListener::sendSome(int fd, codec::Bytes& unsent)
{
    while (!unsent.empty()) {
        const ssize_t n = ::send(fd, unsent.data(), unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            unsent.erase(unsent.begin(), unsent.begin() + n);
            continue;
        }
        // A full send buffer or a signal is no loss: the rest stays in unsent for a later call. If
        // 6 of 10 bytes were taken, 4 remain.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return true;
        return false;
    }
    return true;
}

} // namespace vt58::comm
