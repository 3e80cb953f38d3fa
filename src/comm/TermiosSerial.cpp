#include "comm/TermiosSerial.h"

#include "comm/Global.h"
#include "comm/Termios2.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace vt58::comm {

namespace {
std::int64_t monotonicMs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A lock file left by a writer that died between creating and filling it is taken over after this.
constexpr int emptyLockGraceSeconds = 10;

// The PID in a lock file: ten ASCII digits and a newline, or (older tools) four binary bytes.
std::optional<pid_t> lockOwner(const std::string& path, bool& unreadable, bool& recent)
{
    unreadable = false;
    recent = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        unreadable = errno != ENOENT;
        return std::nullopt;
    }
    char text[64] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    struct stat st { };
    if (::fstat(fd, &st) == 0)
        recent = st.st_mtime + emptyLockGraceSeconds > ::time(nullptr);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end != text && pid > 0 && pid <= INT_MAX)
        return static_cast<pid_t>(pid);
    if (n == 4) {
        std::int32_t binary = 0;
        std::copy(text, text + 4, reinterpret_cast<char*>(&binary));
        if (binary > 0)
            return static_cast<pid_t>(binary);
    }
    return std::nullopt;
}

bool processAlive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// A /dev/ttyS node with no UART behind it opens but cannot be configured.
bool uartMissing(const std::string& device)
{
    const auto slash = device.rfind('/');
    const std::string name = device.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.rfind("ttyS", 0) != 0)
        return false;
    std::ifstream in("/sys/class/tty/" + name + "/type");
    int type = -1;
    return (in >> type) && type == 0;
}

std::string lockName(const std::string& device)
{
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    for (char& c : name)
        if (c == '/')
            c = '_';
    return "LCK.." + name;
}
} // namespace

TermiosSerial::TermiosSerial(PortMap map, std::string lockDir)
    : m_map(std::move(map))
    , m_lockDir(std::move(lockDir))
{
}

TermiosSerial::~TermiosSerial()
{
    for (auto& [n, p] : m_ports)
        release(p);
    m_ports.clear();
}

TermiosSerial::Port* TermiosSerial::openPort(std::int32_t port)
{
    auto it = m_ports.find(port);
    return it == m_ports.end() ? nullptr : &it->second;
}

bool TermiosSerial::isLost(std::int32_t port) const
{
    auto it = m_ports.find(port);
    return it != m_ports.end() && it->second.lost;
}

std::optional<std::string> TermiosSerial::lockFile(std::int32_t port) const
{
    auto it = m_ports.find(port);
    if (it == m_ports.end() || it->second.lockFile.empty())
        return std::nullopt;
    return it->second.lockFile;
}

std::int32_t TermiosSerial::takeLockFile(const std::string& device, std::string& lockFile)
{
    lockFile.clear();
    if (m_lockDir.empty() || ::access(m_lockDir.c_str(), W_OK) != 0)
        return 0;
    const std::string path = m_lockDir + "/" + lockName(device);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[16];
            const int len = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
            const bool written = ::write(fd, text, std::size_t(len)) == len;
            ::close(fd);
            if (!written) {
                ::unlink(path.c_str());
                return ErrIo;
            }
            lockFile = path;
            return 0;
        }
        if (errno != EEXIST)
            return ErrBusy;
        bool unreadable = false, recent = false;
        const auto owner = lockOwner(path, unreadable, recent);
        if (unreadable)
            return ErrBusy;
        // Another object of this process holds it, or a live process does.
        if (owner && (*owner == ::getpid() || processAlive(*owner)))
            return ErrBusy;
        if (!owner && recent)
            return ErrBusy;
        ::unlink(path.c_str());
    }
    return ErrBusy;
}

void TermiosSerial::release(Port& p)
{
    if (p.fd >= 0) {
        // The exclusive flag belongs to the tty and would outlive us while another process has it open.
        ::ioctl(p.fd, TIOCNXCL);
        ::flock(p.fd, LOCK_UN);
        ::close(p.fd);
        p.fd = -1;
    }
    if (!p.lockFile.empty()) {
        bool unreadable = false, recent = false;
        if (lockOwner(p.lockFile, unreadable, recent) == ::getpid())
            ::unlink(p.lockFile.c_str());
        p.lockFile.clear();
    }
}

std::int32_t TermiosSerial::sio_open(std::int32_t port)
{
    if (isOpen(port))
        return ErrBusy;
    const auto path = m_map.devicePath(port);
    if (!path)
        return ErrBadPort;
    if (m_map.isConsole(*path))
        return ErrOpenFailed;
    char real[PATH_MAX];
    if (!::realpath(path->c_str(), real))
        return ErrOpenFailed;
    struct stat st { };
    if (::stat(real, &st) != 0 || !S_ISCHR(st.st_mode) || uartMissing(real))
        return ErrOpenFailed;

    Port p;
    if (std::int32_t e = takeLockFile(real, p.lockFile))
        return e;
    p.fd = ::open(real, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    std::int32_t result = 0;
    if (p.fd < 0)
        result = errno == EBUSY ? ErrBusy : ErrOpenFailed;
    // Checked again on what was opened, in case the link moved in between.
    else if (m_map.isConsole("/proc/self/fd/" + std::to_string(p.fd)) || termios2::probe(p.fd) != 0)
        result = ErrOpenFailed;
    // Root passes another holder's TIOCEXCL; the flag itself still tells that the port is taken.
    else if (int excl = 0; ::ioctl(p.fd, TIOCGEXCL, &excl) == 0 && excl != 0)
        result = ErrBusy;
    else if (::flock(p.fd, LOCK_EX | LOCK_NB) != 0)
        result = errno == EWOULDBLOCK ? ErrBusy : ErrIo;
    else if (::ioctl(p.fd, TIOCEXCL) != 0)
        result = ErrIo;
    if (result != 0) {
        if (p.fd >= 0) {
            ::close(p.fd);
            p.fd = -1;
        }
        release(p);
        return result;
    }
    m_ports.emplace(port, std::move(p));
    return 0;
}

std::int32_t TermiosSerial::sio_close(std::int32_t port)
{
    Port* p = openPort(port);
    if (!p)
        return ErrBadPort;
    release(*p);
    m_ports.erase(port);
    return 0;
}

void TermiosSerial::checkHangUp(Port& p)
{
    pollfd pf { p.fd, 0, 0 };
    if (::poll(&pf, 1, 0) > 0 && (pf.revents & (POLLHUP | POLLERR | POLLNVAL)))
        p.lost = true;
}

std::int32_t TermiosSerial::sio_ioctl(std::int32_t port, std::int32_t baudCode, std::int32_t mode)
{
    Port* p = openPort(port);
    if (!p)
        return ErrBadPort;
    if (p->lost)
        return ErrLost;
    const std::int32_t parityBits = mode & 0x38;
    termios2::Line want;
    want.rate = CodeToBaud(baudCode);
    want.dataBits = 8;
    want.twoStopBits = (mode & STOP_2) != 0;
    want.parity = parityBits != P_NONE;
    want.odd = parityBits == P_ODD;
    // Frames are 8 data bits; other sizes are refused rather than half applied (a pty forces 8).
    if (want.rate <= 0 || (mode & ~0x3F) != 0 || (mode & 3) != BIT_8
        || (parityBits != P_NONE && parityBits != P_ODD && parityBits != P_EVEN))
        return ErrBadParameter;
    if (termios2::setLine(p->fd, want) != 0) {
        checkHangUp(*p);
        return p->lost ? ErrLost : ErrIo;
    }
    termios2::Line got;
    if (termios2::getLine(p->fd, got) != 0)
        return ErrIo;
    // Drivers may report the rate they reached rather than the one asked for; 2 % is what a UART
    // tolerates. A pseudo-terminal drops the parity flag, which leaves the line usable.
    const bool rateOk = std::abs(got.rate - want.rate) * 50 <= want.rate;
    const bool parityOk = got.parity ? (want.parity && got.odd == want.odd) : true;
    if (!rateOk || got.dataBits != want.dataBits || got.twoStopBits != want.twoStopBits || !parityOk)
        return ErrIo;
    return 0;
}

std::int32_t TermiosSerial::sio_flowctrl(std::int32_t port, std::int32_t mode)
{
    Port* p = openPort(port);
    if (!p)
        return ErrBadPort;
    if (p->lost)
        return ErrLost;
    if ((mode & ~(FLOW_HW | FLOW_SW)) != 0)
        return ErrBadParameter;
    if (termios2::setFlow(p->fd, (mode & FLOW_HW) != 0, (mode & FLOW_SW) != 0) != 0) {
        checkHangUp(*p);
        return p->lost ? ErrLost : ErrIo;
    }
    return 0;
}

std::int32_t TermiosSerial::setModemLine(std::int32_t port, int line, std::int32_t mode)
{
    Port* p = openPort(port);
    if (!p)
        return ErrBadPort;
    if (p->lost)
        return ErrLost;
    if (mode != 0 && mode != 1)
        return ErrBadParameter;
    int bits = line;
    if (::ioctl(p->fd, mode ? TIOCMBIS : TIOCMBIC, &bits) == 0)
        return 0;
    // A device without modem lines (a pseudo-terminal) has nothing to set.
    if (errno == ENOTTY || errno == EINVAL)
        return 0;
    checkHangUp(*p);
    return p->lost ? ErrLost : ErrIo;
}

std::int32_t TermiosSerial::sio_DTR(std::int32_t port, std::int32_t mode)
{
    return setModemLine(port, TIOCM_DTR, mode);
}

std::int32_t TermiosSerial::sio_RTS(std::int32_t port, std::int32_t mode)
{
    return setModemLine(port, TIOCM_RTS, mode);
}

std::int32_t TermiosSerial::sio_getbaud(std::int32_t port)
{
    Port* p = openPort(port);
    if (!p)
        return ErrBadPort;
    if (p->lost)
        return ErrLost;
    termios2::Line line;
    if (termios2::getLine(p->fd, line) != 0 || line.rate <= 0) {
        checkHangUp(*p);
        return p->lost ? ErrLost : ErrIo;
    }
    return line.rate;
}

std::int32_t TermiosSerial::sio_SetWriteTimeouts(std::int32_t port, std::uint32_t totalTimeoutMs)
{
    Port* p = openPort(port);
    if (!p)
        return ErrBadPort;
    p->writeTimeoutMs = totalTimeoutMs;
    return 0;
}

std::int32_t TermiosSerial::sio_GetWriteTimeouts(std::int32_t port, std::uint32_t& totalTimeoutMs)
{
    Port* p = openPort(port);
    if (!p)
        return ErrBadPort;
    totalTimeoutMs = p->writeTimeoutMs;
    return 0;
}

std::int32_t TermiosSerial::sio_read(std::int32_t port, std::uint8_t* buf, std::int32_t len)
{
    Port* p = openPort(port);
    if (!p)
        return ErrBadPort;
    if (p->lost)
        return ErrLost;
    if (len < 0 || (!buf && len > 0))
        return ErrBadParameter;
    if (len == 0)
        return 0;
    const ssize_t n = ::read(p->fd, buf, std::size_t(len));
    if (n > 0)
        return static_cast<std::int32_t>(n);
    const int err = n < 0 ? errno : 0;
    // A hung-up line reads as empty forever; only poll tells it from a quiet one.
    if (err == EIO)
        p->lost = true;
    else
        checkHangUp(*p);
    if (p->lost)
        return ErrLost;
    return err != 0 && err != EAGAIN && err != EINTR ? ErrIo : 0;
}

SerialLayer::InputState TermiosSerial::inputState(std::int32_t port)
{
    Port* p = openPort(port);
    // A closed port reads nothing, and a lost one only ever reads as lost.
    if (!p || p->lost)
        return { false, -1 };
    pollfd pf { p->fd, POLLIN, 0 };
    if (::poll(&pf, 1, 0) > 0 && pf.revents != 0)
        return { true, -1 };
    return { false, p->fd };
}

bool TermiosSerial::waitForInput(std::int32_t port, std::int32_t timeoutMs)
{
    Port* p = openPort(port);
    if (!p || p->lost)
        return false;
    pollfd pf { p->fd, POLLIN, 0 };
    // A signal ends the wait too (poll fails with EINTR), so that a caller asked to stop can.
    if (::poll(&pf, 1, std::max(timeoutMs, 0)) <= 0)
        return false;
    // Input still waiting is read first; the hang-up shows at the next empty read.
    if (!(pf.revents & POLLIN) && (pf.revents & (POLLHUP | POLLERR | POLLNVAL)))
        p->lost = true;
    return (pf.revents & POLLIN) != 0;
}

std::int32_t TermiosSerial::sio_write(std::int32_t port, const std::uint8_t* buf, std::int32_t len)
{
    Port* p = openPort(port);
    if (!p)
        return ErrBadPort;
    if (p->lost)
        return ErrLost;
    if (len < 0 || (!buf && len > 0))
        return ErrBadParameter;
    const std::int64_t deadline = monotonicMs() + p->writeTimeoutMs;
    std::int32_t written = 0;
    bool failed = false;
    while (written < len) {
        const ssize_t n = ::write(p->fd, buf + written, std::size_t(len - written));
        if (n > 0) {
            written += static_cast<std::int32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            if (errno == EIO)
                p->lost = true;
            failed = true;
            break;
        }
        const std::int64_t left = deadline - monotonicMs();
        if (left <= 0)
            break;
        pollfd pf { p->fd, POLLOUT, 0 };
        const int r = ::poll(&pf, 1, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        if (pf.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            p->lost = true;
            break;
        }
    }
    if (written > 0)
        return written;
    if (p->lost)
        return ErrLost;
    return failed ? ErrIo : 0;
}

} // namespace vt58::comm
