#pragma once
// TCP on 127.0.0.1 for tests that start servers: a port to give one, whether it listens yet,
// a listening socket, and a server that accepts and never speaks.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vt58::test {

inline sockaddr_in loopback(int port = 0)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// A port of 127.0.0.1 that nothing listens on now, for a server that cannot be told to take
// port 0 and report it; 0 if the system gave none.
inline int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback();
    socklen_t n = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Something accepts connections on the port of 127.0.0.1.
inline bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A socket listening on 127.0.0.1 at a port the system picks, which port is set to; -1 if none.
inline int listenOnLoopback(int& port, int backlog = 4)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback();
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Accepts every connection on 127.0.0.1 and never sends a byte; closes them when asked.
class SilentServer {
public:
    SilentServer()
    {
        m_fd = listenOnLoopback(m_port, 8);
        m_thread = std::thread([this] {
            std::vector<int> clients;
            while (!m_stop) {
                if (m_closeClients.exchange(false)) {
                    for (const int c : clients)
                        ::close(c);
                    clients.clear();
                }
                pollfd p { m_fd, POLLIN, 0 };
                if (::poll(&p, 1, 20) > 0)
                    if (const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) {
                        clients.push_back(c);
                        ++m_accepted;
                    }
            }
            for (const int c : clients)
                ::close(c);
        });
    }
    ~SilentServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return m_port; }
    int accepted() const { return m_accepted; }
    void closeClients() { m_closeClients = true; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_closeClients { false };
    std::atomic<int> m_accepted { 0 };
    std::thread m_thread;
};

} // namespace vt58::test
