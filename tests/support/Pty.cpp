/*
 * Opens a raw pseudo-terminal pair and moves bytes through its master side under deadlines, and
 * keeps a folder of COMn links as the port map. Reading and writing try the descriptor first and
 * poll only when it would block, so they depend on the constructor making the master non-blocking.
 * The port map replaces VT58_PORT_MAP when made and restores the old value when it goes, so it has
 * to exist before the program looks up a port.
 */
#include "Pty.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace vt58::test {

namespace {
// Monotonic, so a change of the wall clock cannot stretch or cut a deadline.
std::int64_t nowMs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
} // namespace

Pty::Pty()
{
    char name[256] = {};
    termios raw {};
    cfmakeraw(&raw);
    // On failure both descriptors go back to -1, which makes ok() false and leaves the destructor
    // nothing to close.
    if (openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slavePath = name;
}

Pty::~Pty()
{
    closeMaster();
    if (m_slave >= 0)
        ::close(m_slave);
}

void Pty::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

bool Pty::write(const codec::Bytes& bytes)
{
    std::size_t done = 0;
    const std::int64_t deadline = nowMs() + 1000;
    while (m_master >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // The deadline covers the whole call, so each wait gets only what earlier ones left over.
        const std::int64_t left = deadline - nowMs();
        if (left <= 0)
            return false;
        pollfd p { m_master, POLLOUT, 0 };
        ::poll(&p, 1, int(left));
    }
    return m_master >= 0;
}

codec::Bytes Pty::read(std::size_t n, int timeoutMs)
{
    codec::Bytes out;
    const std::int64_t deadline = nowMs() + timeoutMs;
    std::uint8_t buf[4096];
    while (m_master >= 0 && out.size() < n) {
        // Never asks for more than is still wanted; later bytes stay in the terminal for the next
        // call.
        const ssize_t got = ::read(m_master, buf, std::min(sizeof buf, n - out.size()));
        if (got > 0) {
            out.insert(out.end(), buf, buf + got);
            continue;
        }
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            break;
        const std::int64_t left = deadline - nowMs();
        if (left <= 0)
            break;
        pollfd p { m_master, POLLIN, 0 };
        if (::poll(&p, 1, int(left)) > 0 && (p.revents & (POLLERR | POLLNVAL)))
            break;
    }
    return out;
}

PrivatePortMap::PrivatePortMap()
{
    if (const char* old = std::getenv("VT58_PORT_MAP")) {
        m_hadOld = true;
        m_old = old;
    }
    // mkdtemp overwrites the X's in place, so it needs a writable string, which then holds the
    // real path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vt58-ports-XXXXXX").string();
    if (::mkdtemp(tmpl.data()))
        m_dir = tmpl;
    else
        m_dir = "/nonexistent/vt58-port-map"; // still private: no port at all rather than real ones
    ::setenv("VT58_PORT_MAP", m_dir.c_str(), 1);
}

PrivatePortMap::~PrivatePortMap()
{
    std::error_code ec;
    if (m_dir.rfind("/nonexistent", 0) != 0)
        std::filesystem::remove_all(m_dir, ec);
    if (m_hadOld)
        ::setenv("VT58_PORT_MAP", m_old.c_str(), 1);
    else
        ::unsetenv("VT58_PORT_MAP");
}

bool PrivatePortMap::link(int n, const std::string& devicePath)
{
    // symlink fails on an existing name, so the earlier entry goes first; having none is no error.
    unlink(n);
    const std::string entry = m_dir + "/COM" + std::to_string(n);
    return ::symlink(devicePath.c_str(), entry.c_str()) == 0;
}

void PrivatePortMap::unlink(int n)
{
    ::unlink((m_dir + "/COM" + std::to_string(n)).c_str());
}

} // namespace vt58::test
