#include "comm/TermiosSerial.h"

#include "comm/Global.h"
#include "comm/Termios2.h"
#include "host/SmallFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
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
// A peer writes its lock before it opens the device: until then the lock is not judged by its open files.
constexpr double lockOpenGraceSeconds = 1.0;

// The PID in a lock file's first bytes: ten ASCII digits and a newline, or (older tools) four
// binary bytes.
std::optional<pid_t> pidOfLock(const char* text, ssize_t n)
{
    if (n <= 0)
        return std::nullopt;
    // Text only when every byte is a digit or white space: a binary PID whose low byte is a
    // digit must not read as a short decimal one (its high byte is always zero).
    const bool asText = std::all_of(text, text + n,
        [](char c) { return (c >= '0' && c <= '9') || c == ' ' || c == '\n' || c == '\t' || c == '\r'; });
    char* end = nullptr;
    const long pid = asText ? std::strtol(text, &end, 10) : 0;
    if (asText && end != text && pid > 0 && pid <= INT_MAX)
        return static_cast<pid_t>(pid);
    if (n == 4) {
        std::int32_t binary = 0;
        std::copy(text, text + 4, reinterpret_cast<char*>(&binary));
        if (binary > 0)
            return static_cast<pid_t>(binary);
    }
    return std::nullopt;
}

// The process a regular lock file names, read without following a link or waiting on a FIFO.
std::optional<pid_t> lockOwner(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    char text[64] = {};
    struct stat st { };
    const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, text, sizeof text - 1) : -1;
    ::close(fd);
    return pidOfLock(text, n);
}

std::string kindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a device";
}

// A /dev/ttyS node with no UART behind it opens but cannot be configured.
bool uartMissing(const std::string& device)
{
    const auto slash = device.rfind('/');
    const std::string name = device.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.rfind("ttyS", 0) != 0)
        return false;
    const auto text = host::readSmallFile("/sys/class/tty/" + name + "/type", 32);
    if (!text)
        return false;
    char* end = nullptr;
    const long type = std::strtol(text->c_str(), &end, 10);
    return end != text->c_str() && type == 0;
}

// The terminal behind a descriptor, numbered as in /proc/PID/stat.
std::optional<unsigned> terminalNumber(int fd)
{
    unsigned dev = 0;
    if (::ioctl(fd, TIOCGDEV, &dev) != 0 || dev == 0)
        return std::nullopt;
    return dev;
}

unsigned controllingTerminal()
{
    const std::string text = host::readSmallFile("/proc/self/stat", 4096).value_or(std::string());
    // The command name in parentheses may hold spaces; the fields after it do not: the state
    // letter, then parent, process group, session and terminal.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    const char* at = text.c_str() + close + 1;
    at += std::strspn(at, " ");
    at += std::strcspn(at, " ");
    long numbers[4] = {};
    for (long& n : numbers) {
        char* end = nullptr;
        n = std::strtol(at, &end, 10);
        if (end == at)
            return 0;
        at = end;
    }
    return unsigned(numbers[3]);
}

// Modbus bytes written there would land on the user's screen, and the line settings would
// leave the user's terminal raw.
bool ownTerminal(int fd)
{
    const auto dev = terminalNumber(fd);
    if (!dev)
        return false;
    if (*dev == controllingTerminal())
        return true;
    for (int stream : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        if (terminalNumber(stream) == dev)
            return true;
    return false;
}

TermiosSerial::Cause causeOf(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return TermiosSerial::Cause::Missing;
    case EACCES:
    case EPERM:
    case EROFS:
        return TermiosSerial::Cause::NoPermission;
    case EBUSY:
        return TermiosSerial::Cause::Busy;
    case ENOTTY:
        return TermiosSerial::Cause::NotSerial;
    default:
        return TermiosSerial::Cause::Failed;
    }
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

std::optional<bool> TermiosSerial::hasOpen(const std::string& procDir, long pid, const std::string& device)
{
    const std::string dir = procDir + "/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return std::nullopt;
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char target[PATH_MAX];
        const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && device.compare(0, std::string::npos, target, std::size_t(n)) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

std::string TermiosSerial::lockPath(const std::string& lockDir, const std::string& device, const std::string& devDir)
{
    const std::string prefix = devDir + "/";
    std::string name = device.compare(0, prefix.size(), prefix) == 0 ? device.substr(prefix.size()) : device;
    std::replace(name.begin(), name.end(), '/', '_');
    return lockDir + "/LCK.." + name;
}

TermiosSerial::LockVerdict TermiosSerial::judgeLock(
    const std::string& path, const std::string& device, const std::string& procDir)
{
    using State = LockVerdict::State;
    LockVerdict v;
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            v = { State::Unreadable, 0, false, "cannot be looked at (" + std::string(std::strerror(errno)) + ")" };
        return v;
    }
    if (!S_ISREG(st.st_mode))
        return { State::NotALock, 0, true, "is " + kindOf(st.st_mode) + ", not a lock file of any program" };
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return v;
        if (errno == ELOOP)
            return { State::NotALock, 0, true, "is a symbolic link, not a lock file of any program" };
        return { State::Unreadable, 0, false, "cannot be read (" + std::string(std::strerror(errno)) + ")" };
    }
    char text[64] = {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t n = regular ? ::read(fd, text, sizeof text - 1) : -1;
    ::close(fd);
    if (!regular)
        return { State::NotALock, 0, true, "is not a regular file, not a lock file of any program" };
    // A time in the future (a clock set back, or a planted file) counts as old: else the lock
    // would stay young for as long as its writer wished.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const double age = double(now.tv_sec - st.st_mtim.tv_sec) + double(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
    const bool future = age < 0;
    const auto owner = pidOfLock(text, n);
    if (!owner) {
        if (!future && age < emptyLockGraceSeconds)
            return { State::Writing, 0, false, "holds no process number yet: its writer may still be filling it" };
        return { State::Stale, 0, true, "holds no process number" };
    }
    v.pid = *owner;
    if (*owner == ::getpid())
        return { State::Ours, v.pid, true, {} };
    // /proc/PID exists for a live process, whoever's it is.
    const std::string dir = procDir + "/" + std::to_string(*owner);
    if (::access(dir.c_str(), F_OK) != 0)
        return { State::Stale, v.pid, true, "which is not running" };
    // A peer writes its lock before it opens the device: until then the lock is not judged by
    // its open files.
    if (!future && age < lockOpenGraceSeconds)
        return { State::Held, v.pid, false, "which wrote it just now" };
    // A live process holds the port only while it has the device open: anyone may write a lock
    // file that names init. Where its open files cannot be read, the lock counts.
    const auto open = hasOpen(procDir, *owner, device);
    if (!open)
        return { State::Held, v.pid, false, "not verified: its open files cannot be read here" };
    if (*open)
        return { State::Held, v.pid, true, {} };
    return { State::Stale, v.pid, true, "which does not have the device open" };
}

std::int32_t TermiosSerial::takeLockFile(const std::string& device, std::string& lockFile, OpenFailure& failure)
{
    lockFile.clear();
    if (m_lockDir.empty() || ::access(m_lockDir.c_str(), W_OK) != 0)
        return 0;
    const std::string path = lockPath(m_lockDir, device);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[16];
            const int len = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
            const bool written = ::write(fd, text, std::size_t(len)) == len;
            const int error = errno;
            ::close(fd);
            if (!written) {
                ::unlink(path.c_str());
                failure = { Cause::Failed, error, 0 };
                return ErrIo;
            }
            lockFile = path;
            failure = {};
            return 0;
        }
        failure = { Cause::Busy, errno, 0 };
        if (errno != EEXIST)
            return ErrBusy;
        const LockVerdict v = judgeLock(path, device);
        if (v.state == LockVerdict::State::None)
            continue;
        failure.holder = v.pid;
        if (v.holds() || v.state == LockVerdict::State::Ours)
            return ErrBusy;
        // Never followed; removed where this user may, else the port is held without a lock
        // file of its own (flock and the exclusive flag still keep others out).
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            failure = {};
            return 0;
        }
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
        if (lockOwner(p.lockFile) == ::getpid())
            ::unlink(p.lockFile.c_str());
        p.lockFile.clear();
    }
}

TermiosSerial::OpenFailure TermiosSerial::openFailure(std::int32_t port) const
{
    const auto it = m_failures.find(port);
    return it == m_failures.end() ? OpenFailure {} : it->second;
}

std::string TermiosSerial::describe(const OpenFailure& failure)
{
    const std::string why = failure.error ? std::string(" (") + std::strerror(failure.error) + ")" : std::string();
    switch (failure.cause) {
    case Cause::None:
        return {};
    case Cause::NotMapped:
        return "not in the port map";
    case Cause::Missing:
        return "missing" + why;
    case Cause::NoPermission:
        return "no permission" + why;
    case Cause::Busy:
        return "held by another program"
            + (failure.holder ? " (process " + std::to_string(failure.holder) + ")" : std::string());
    case Cause::NotSerial:
        return "not a serial line";
    case Cause::Console:
        return "the system console";
    case Cause::OwnTerminal:
        return "this program's own terminal or one of its standard streams";
    case Cause::Failed:
        return "cannot be opened" + why;
    }
    return {};
}

std::int32_t TermiosSerial::sio_open(std::int32_t port)
{
    OpenFailure& failure = m_failures[port];
    failure = {};
    const auto fail = [&failure](std::int32_t result, Cause cause, int error) {
        failure.cause = cause;
        failure.error = error;
        return result;
    };
    if (isOpen(port))
        return fail(ErrBusy, Cause::Busy, 0);
    const auto path = m_map.devicePath(port);
    if (!path)
        return fail(ErrBadPort, Cause::NotMapped, 0);
    if (m_map.isConsole(*path))
        return fail(ErrOpenFailed, Cause::Console, 0);
    char real[PATH_MAX];
    if (!::realpath(path->c_str(), real))
        return fail(ErrOpenFailed, causeOf(errno), errno);
    struct stat st { };
    if (::stat(real, &st) != 0)
        return fail(ErrOpenFailed, causeOf(errno), errno);
    if (!S_ISCHR(st.st_mode))
        return fail(ErrOpenFailed, Cause::NotSerial, 0);
    if (uartMissing(real))
        return fail(ErrOpenFailed, Cause::Missing, ENODEV);

    Port p;
    if (std::int32_t e = takeLockFile(real, p.lockFile, failure))
        return e;
    p.fd = ::open(real, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    std::int32_t result = 0;
    int excl = 0;
    if (p.fd < 0)
        result = fail(errno == EBUSY ? ErrBusy : ErrOpenFailed, causeOf(errno), errno);
    // Checked again on what was opened, in case the link moved in between.
    else if (m_map.isConsole("/proc/self/fd/" + std::to_string(p.fd)))
        result = fail(ErrOpenFailed, Cause::Console, 0);
    else if (ownTerminal(p.fd))
        result = fail(ErrOpenFailed, Cause::OwnTerminal, 0);
    else if (termios2::probe(p.fd) != 0)
        result = fail(ErrOpenFailed, Cause::NotSerial, errno);
    // Root passes another holder's TIOCEXCL; the flag itself still tells that the port is taken.
    else if (::ioctl(p.fd, TIOCGEXCL, &excl) == 0 && excl != 0)
        result = fail(ErrBusy, Cause::Busy, 0);
    else if (::flock(p.fd, LOCK_EX | LOCK_NB) != 0)
        result
            = fail(errno == EWOULDBLOCK ? ErrBusy : ErrIo, errno == EWOULDBLOCK ? Cause::Busy : Cause::Failed, errno);
    else if (::ioctl(p.fd, TIOCEXCL) != 0)
        result = fail(ErrIo, Cause::Failed, errno);
    if (result != 0) {
        if (p.fd >= 0) {
            ::close(p.fd);
            p.fd = -1;
        }
        release(p);
        return result;
    }
    m_failures.erase(port);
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

std::int32_t TermiosSerial::transferPort(std::int32_t port, const void* buf, std::int32_t len, Port*& p)
{
    p = openPort(port);
    if (!p)
        return ErrBadPort;
    if (p->lost)
        return ErrLost;
    if (len < 0 || (!buf && len > 0))
        return ErrBadParameter;
    return 0;
}

std::int32_t TermiosSerial::sio_read(std::int32_t port, std::uint8_t* buf, std::int32_t len)
{
    Port* p = nullptr;
    if (const std::int32_t e = transferPort(port, buf, len, p))
        return e;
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

std::int32_t TermiosSerial::purge(std::int32_t port)
{
    Port* p = openPort(port);
    if (!p)
        return ErrBadPort;
    if (p->lost)
        return ErrLost;
    if (termios2::flush(p->fd) != 0) {
        checkHangUp(*p);
        return p->lost ? ErrLost : ErrIo;
    }
    return 0;
}

std::int32_t TermiosSerial::sio_write(std::int32_t port, const std::uint8_t* buf, std::int32_t len)
{
    Port* p = nullptr;
    if (const std::int32_t e = transferPort(port, buf, len, p))
        return e;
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
