/*
 * Puts network connections behind the calls of a serial port; a port without an open line in
 * m_lines goes on to the local layer. sio_open finds the port's URL, connects and, for RFC 2217,
 * negotiates COM-port control before the line counts as open. All input passes through pump, which
 * strips telnet or Modbus TCP framing and leaves plain bytes in ready for sio_read. Output is
 * escaped or wrapped by sio_write and sent by sendRaw. A broken connection sets lost, but the line
 * stays in m_lines until sio_close, and bytes already in ready are still handed out before the
 * loss is reported.
 */
#include "comm/NetworkSerial.h"

#include "comm/Global.h"
#include "comm/TermiosSerial.h"

#include "codec/Mbap.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vt58::comm {

namespace {
using SteadyClock = std::chrono::steady_clock;

// A copy of one resolved address, large enough for IPv4 and IPv6, that stays valid after the
// resolver's list is freed.
struct Address {
    sockaddr_storage storage {};
    socklen_t length = 0;
};

struct Resolved {
    int code = 0; // getaddrinfo's; EAI_AGAIN also when the bound ran out
    bool timedOut = false;
    std::vector<Address> addresses;
};

// The host's addresses, waited for at most timeoutMs: the resolver itself has no bound, so a
// name runs on a thread of its own, which is left to end by itself when the bound runs out.
Resolved resolve(const std::string& host, int port, int timeoutMs)
{
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        Resolved result;
    };
    // Shared, because the detached thread may finish after this function has returned. For the
    // same reason the lambda holds host and port text by value and touches nothing on the caller's
    // stack.
    auto lookup = std::make_shared<Lookup>();
    auto run = [lookup, host, service = std::to_string(port)](int flags) {
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = flags | AI_NUMERICSERV;
        addrinfo* list = nullptr;
        Resolved r;
        // A null node without AI_PASSIVE asks for the loopback addresses, which is what an empty
        // host means.
        r.code = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
        for (const addrinfo* a = list; r.code == 0 && a; a = a->ai_next) {
            if (a->ai_addrlen > sizeof(sockaddr_storage))
                continue;
            Address address;
            std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
            address.length = a->ai_addrlen;
            r.addresses.push_back(address);
        }
        if (list)
            ::freeaddrinfo(list);
        // The lookup itself runs outside the lock, so a waiting caller can wake at its bound while
        // getaddrinfo is still busy.
        std::lock_guard lock(lookup->mutex);
        lookup->result = std::move(r);
        lookup->finished = true;
        lookup->done.notify_all();
    };
    // An address needs no resolver and no thread.
    run(AI_NUMERICHOST);
    // EAI_NONAME says that the text is no numeric address, so it must be a name. Any other
    // outcome, good or bad, is final. No lock is needed yet, as the first run was on this thread.
    if (lookup->result.code != EAI_NONAME)
        return lookup->result;
    // The numeric attempt has set this already; left true, it would end the wait below at once
    // with that attempt's EAI_NONAME.
    lookup->finished = false;
    std::thread(run, 0).detach();
    std::unique_lock lock(lookup->mutex);
    // The predicate also covers a thread that finishes before the wait begins, whose notification
    // nobody would hear.
    if (!lookup->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lookup->finished; })) {
        Resolved late;
        late.code = EAI_AGAIN;
        late.timedOut = true;
        return late;
    }
    return lookup->result;
}

// Never negative, since poll takes a negative timeout as no limit. Parts of a millisecond are cut
// off, so 0 can mean that slightly less than 1 ms is left.
int msLeft(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

void setOptions(int fd)
{
    // Small frames go out at once instead of waiting for the acknowledgement of earlier data. The
    // results of these calls are not looked at: a connection without one of the options still
    // works.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // An idle peer that has vanished is noticed after about idle + interval * probes seconds, as
    // each unanswered probe adds one interval.
    const int idle = NetworkSerial::KeepIdleS;
    const int interval = NetworkSerial::KeepIntervalS;
    const int probes = NetworkSerial::KeepProbes;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    // Unacknowledged requests end the connection in the same time as an idle line's probes.
    const unsigned userTimeout = (idle + interval * probes) * 1000u;
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

// A connected socket, or -1 with the failure filled in.
int connectTo(const LineUrl& url, int timeoutMs, NetworkSerial::ConnectFailure& failure)
{
    using Cause = NetworkSerial::Cause;
    // One deadline covers the lookup and all the connection attempts together, so a host with
    // several addresses does not multiply the wait.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    failure = { Cause::None, 0, url.host, timeoutMs, {} };
    const Resolved resolved = resolve(url.host, url.port, timeoutMs);
    if (resolved.timedOut || resolved.code != 0 || resolved.addresses.empty()) {
        failure.cause = Cause::NotResolved;
        // With 0 here describe writes "within N ms" instead of a resolver message.
        failure.error = resolved.timedOut ? 0 : resolved.code;
        return -1;
    }
    failure.cause = Cause::TimedOut;
    for (const Address& a : resolved.addresses) {
        // Non-blocking, so that connect returns at once and poll can hold it to the deadline.
        const int fd = ::socket(a.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            failure = { Cause::Failed, errno, url.host, timeoutMs, {} };
            continue;
        }
        int error = 0;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                pollfd p { fd, POLLOUT, 0 };
                int n;
                // A signal may interrupt the wait; the time left is worked out anew, so repeated
                // signals do not stretch it.
                while ((n = ::poll(&p, 1, msLeft(deadline))) < 0 && errno == EINTR) { }
                if (n == 0) {
                    error = ETIMEDOUT;
                } else {
                    // A socket becomes writable when the attempt ends, whether it succeeded or
                    // not. SO_ERROR tells which, and replaces EINPROGRESS with 0 on success.
                    socklen_t len = sizeof error;
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
                        error = errno;
                }
            }
        }
        if (error == 0) {
            setOptions(fd);
            // Clears what an earlier address of the same host may have left, so that a success
            // carries no failure.
            failure = {};
            return fd;
        }
        ::close(fd);
        // Works on the saved error, as close may have changed errno. The failure of the last
        // address tried is the one that is reported.
        if (error == ECONNREFUSED)
            failure = { Cause::Refused, error, url.host, timeoutMs, {} };
        else if (error == ETIMEDOUT)
            failure = { Cause::TimedOut, error, url.host, timeoutMs, {} };
        else if (error == EHOSTUNREACH || error == ENETUNREACH || error == ENETDOWN)
            failure = { Cause::Unreachable, error, url.host, timeoutMs, {} };
        else
            failure = { Cause::Failed, error, url.host, timeoutMs, {} };
        if (msLeft(deadline) == 0)
            break;
    }
    return -1;
}

namespace telnet {
constexpr std::uint8_t Se = 240;
constexpr std::uint8_t Sb = 250;
constexpr std::uint8_t Will = 251;
constexpr std::uint8_t Wont = 252;
constexpr std::uint8_t Do = 253;
constexpr std::uint8_t Dont = 254;
constexpr std::uint8_t Iac = 255;
constexpr std::uint8_t Binary = 0;
constexpr std::uint8_t SuppressGoAhead = 3;
constexpr std::uint8_t ComPort = 44;
// COM-port control commands, client to server; the server's answers are these plus 100.
constexpr std::uint8_t SetBaudRate = 1;
constexpr std::uint8_t SetDataSize = 2;
constexpr std::uint8_t SetParity = 3;
constexpr std::uint8_t SetStopSize = 4;
constexpr std::uint8_t PurgeData = 12;
constexpr std::uint8_t PurgeBoth = 3;
constexpr std::uint8_t ServerOffset = 100;
// One bit for each command number, 1 to 4, which makes 0x1E. takeSub sets the same bits in acked.
constexpr unsigned AllSettings = 1u << SetBaudRate | 1u << SetDataSize | 1u << SetParity | 1u << SetStopSize;
constexpr std::size_t MaxSub = 32;

// In telnet a data byte 255 is sent twice, as a single one starts a command: FF becomes FF FF.
void appendEscaped(codec::Bytes& out, std::uint8_t b)
{
    out.push_back(b);
    if (b == Iac)
        out.push_back(Iac);
}

// Only the value is escaped; the IACs that open and close the sequence must stay single. Setting
// 9600 bit/s gives FF FA 2C 01 00 00 25 80 FF F0.
codec::Bytes comPortCommand(std::uint8_t command, const codec::Bytes& value)
{
    codec::Bytes out { Iac, Sb, ComPort, command };
    for (const std::uint8_t b : value)
        appendEscaped(out, b);
    out.push_back(Iac);
    out.push_back(Se);
    return out;
}
} // namespace telnet

// Tells a dead connection from a failed send. After other errors sendRaw fails too but does not
// mark the line lost.
bool isLossError(int error)
{
    return error == ECONNRESET || error == EPIPE || error == ETIMEDOUT || error == ENOTCONN || error == EHOSTUNREACH
        || error == ENETUNREACH || error == ECONNABORTED;
}
} // namespace

// The number in error has two meanings: for NotResolved it is a getaddrinfo code and needs
// gai_strerror, for the connection causes it is an errno. The URL and RFC 2217 causes carry their
// finished text in detail.
std::string NetworkSerial::describe(const ConnectFailure& f)
{
    switch (f.cause) {
    case Cause::None:
        return {};
    case Cause::BadUrl:
        return f.detail;
    case Cause::Rfc2217Refused:
    case Cause::SettingsRefused:
        return f.detail;
    case Cause::NotResolved:
        return "the name " + f.host + " was not resolved"
            + (f.error ? " (" + std::string(::gai_strerror(f.error)) + ")"
                       : " within " + std::to_string(f.timeoutMs) + " ms");
    case Cause::Refused:
        return "the connection was refused by " + f.host;
    case Cause::TimedOut:
        return "no connection to " + f.host + " within " + std::to_string(f.timeoutMs) + " ms";
    case Cause::Unreachable:
        return f.host + " cannot be reached (" + std::strerror(f.error) + ")";
    case Cause::Failed:
        return "no connection to " + f.host + " (" + std::strerror(f.error) + ")";
    }
    return {};
}

NetworkSerial::NetworkSerial(SerialLayer& local, const PortMap& map, int connectTimeoutMs)
    : m_local(local)
    , m_map(map)
    , m_connectTimeoutMs(connectTimeoutMs)
{
}

NetworkSerial::~NetworkSerial()
{
    for (auto& [port, l] : m_lines)
        if (l.fd >= 0)
            ::close(l.fd);
}

// The port's URL, either straight from the map or as the text of a symbolic link. Nothing is
// returned for a local device, and sio_open then hands the port to the local layer.
std::optional<std::string> NetworkSerial::urlText(std::int32_t port) const
{
    const auto path = m_map.devicePath(port);
    if (!path)
        return std::nullopt;
    if (LineUrl::looksLikeUrl(*path))
        return path;
    // A COMn link whose text is a URL names a network line; it is read, never followed.
    char target[512];
    // readlink adds no terminator, so the length is passed on. A result that fills the buffer may
    // have been cut short and is refused.
    const ssize_t n = ::readlink(path->c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target)
        return std::nullopt;
    std::string text(target, static_cast<std::size_t>(n));
    if (!LineUrl::looksLikeUrl(text))
        return std::nullopt;
    return text;
}

// Empty both for a local port and for a URL that does not parse; sio_open gives the reason for the
// latter through connectFailure.
std::optional<LineUrl> NetworkSerial::urlOf(std::int32_t port) const
{
    const auto text = urlText(port);
    return text ? LineUrl::parse(*text) : std::nullopt;
}

// Kept apart from m_lines because a failed open leaves no line behind. A failure stays readable
// until a later call for the port replaces it, and a successful connection resets it to
// Cause::None.
NetworkSerial::ConnectFailure NetworkSerial::connectFailure(std::int32_t port) const
{
    const auto f = m_failures.find(port);
    return f == m_failures.end() ? ConnectFailure {} : f->second;
}

bool NetworkSerial::isLost(std::int32_t port) const
{
    const auto l = m_lines.find(port);
    return l != m_lines.end() && l->second.lost;
}

// A null result means that the port has no network line here, and the calls below then turn to
// m_local.
NetworkSerial::Line* NetworkSerial::line(std::int32_t port)
{
    const auto l = m_lines.find(port);
    return l == m_lines.end() ? nullptr : &l->second;
}

std::int32_t NetworkSerial::sio_open(std::int32_t port)
{
    if (m_lines.count(port))
        return TermiosSerial::ErrBusy;
    const auto path = urlText(port);
    if (!path)
        return m_local.sio_open(port);
    // A reference into m_failures, so connectTo and the lines below record the outcome directly
    // under the port.
    ConnectFailure& failure = m_failures[port];
    std::string error;
    const auto url = LineUrl::parse(*path, &error);
    if (!url) {
        failure = { Cause::BadUrl, 0, {}, 0, error };
        return TermiosSerial::ErrOpenFailed;
    }
    const int fd = connectTo(*url, m_connectTimeoutMs, failure);
    if (fd < 0)
        return TermiosSerial::ErrOpenFailed;
    // The line is entered once the socket is connected, so a failed connection leaves no entry
    // that would make the next open report busy.
    Line& l = m_lines[port];
    l.url = *url;
    l.fd = fd;
    // Raw TCP and Modbus TCP have nothing to negotiate and are ready as soon as they are
    // connected.
    if (url->kind != LineUrl::Kind::Rfc2217)
        return 0;
    // Binary both ways, so that no byte is taken for a line end; then COM-port control.
    using namespace telnet;
    const codec::Bytes offer { Iac, Will, Binary, Iac, Do, Binary, Iac, Will, ComPort };
    // Waits for either answer, so that a refusal ends the open at once rather than after
    // ControlAckMs; the last test then tells acceptance from refusal.
    const bool taken = sendRaw(l, offer)
        && waitFor(l, ControlAckMs, [](const Line& x) { return x.comPort || x.comRefused; }) && l.comPort;
    if (taken)
        return 0;
    // Must come before the erase, as l refers to the entry that is removed and comRefused picks
    // the message.
    failure = { Cause::Rfc2217Refused, 0, url->host, ControlAckMs,
        l.comRefused ? "the server refused RFC 2217 COM-port control: is its port in telnet(rfc2217) mode?"
                     : "the server did not take RFC 2217 COM-port control within " + std::to_string(ControlAckMs)
                + " ms: is it a telnet(rfc2217) port?" };
    ::close(l.fd);
    m_lines.erase(port);
    return TermiosSerial::ErrOpenFailed;
}

std::int32_t NetworkSerial::sio_close(std::int32_t port)
{
    Line* l = line(port);
    if (!l)
        return m_local.sio_close(port);
    ::close(l->fd);
    // Drops everything tied to the connection, such as unread bytes, telnet state and the loss
    // mark, so the next open begins afresh. The entry in m_failures stays.
    m_lines.erase(port);
    return 0;
}

// Sends the settings when the line is RFC 2217 and waits for their acknowledgement. For the other
// kinds it just remembers the rate, which sio_getbaud then reports, since a raw server or gateway
// sets its own line.
std::int32_t NetworkSerial::sio_ioctl(std::int32_t port, std::int32_t baudCode, std::int32_t mode)
{
    Line* l = line(port);
    if (!l)
        return m_local.sio_ioctl(port, baudCode, mode);
    // An unknown code comes back as 0 and is refused: code 12 is 9600, code 20 has no row.
    const std::int32_t rate = CodeToBaud(baudCode);
    if (rate <= 0 || mode < 0)
        return TermiosSerial::ErrBadParameter;
    if (l->url.kind == LineUrl::Kind::Rfc2217) {
        using namespace telnet;
        const auto r = static_cast<std::uint32_t>(rate);
        // RFC 2217 numbers parity 1 for none, 2 for odd and 3 for even. P_EVEN is tested first and
        // with all its bits, so a bit it may share with P_ODD does not decide alone. The data size
        // sent below is 8 whatever the mode says.
        const std::uint8_t parity = (mode & P_EVEN) == P_EVEN ? 3 : (mode & P_ODD) ? 2 : 1;
        const std::uint8_t stop = (mode & STOP_2) ? 2 : 1;
        // The rate travels as four bytes, highest first: 115200 is 00 01 C2 00.
        codec::Bytes out = comPortCommand(
            SetBaudRate, { std::uint8_t(r >> 24), std::uint8_t(r >> 16), std::uint8_t(r >> 8), std::uint8_t(r) });
        for (const auto& part : { comPortCommand(SetDataSize, { 8 }), comPortCommand(SetParity, { parity }),
                 comPortCommand(SetStopSize, { stop }) })
            out.insert(out.end(), part.begin(), part.end());
        // Cleared before sending, so that answers to an earlier call do not count for this one.
        l->acked = 0;
        const bool acked = sendRaw(*l, out)
            && waitFor(*l, ControlAckMs, [](const Line& x) { return (x.acked & AllSettings) == AllSettings; });
        // A server may acknowledge with a rate other than the one asked for, so the answered value
        // is compared as well as the four bits.
        if (!acked || l->ackedBaud != r) {
            m_failures[port] = { Cause::SettingsRefused, 0, l->url.host, ControlAckMs,
                !acked
                    ? "the server did not acknowledge the line settings within " + std::to_string(ControlAckMs) + " ms"
                    : "the server set " + std::to_string(l->ackedBaud) + " bit/s, not " + std::to_string(rate) };
            return l->lost ? TermiosSerial::ErrLost : TermiosSerial::ErrIo;
        }
    }
    // Set last, so after a refused change sio_getbaud still gives the previous rate.
    l->baud = rate;
    return 0;
}

// On a network line this succeeds without sending or storing anything, and so do sio_DTR and
// sio_RTS.
std::int32_t NetworkSerial::sio_flowctrl(std::int32_t port, std::int32_t mode)
{
    return line(port) ? 0 : m_local.sio_flowctrl(port, mode);
}

std::int32_t NetworkSerial::sio_DTR(std::int32_t port, std::int32_t mode)
{
    return line(port) ? 0 : m_local.sio_DTR(port, mode);
}

std::int32_t NetworkSerial::sio_RTS(std::int32_t port, std::int32_t mode)
{
    return line(port) ? 0 : m_local.sio_RTS(port, mode);
}

std::int32_t NetworkSerial::sio_getbaud(std::int32_t port)
{
    const Line* l = line(port);
    return l ? l->baud : m_local.sio_getbaud(port);
}

std::int32_t NetworkSerial::sio_SetWriteTimeouts(std::int32_t port, std::uint32_t totalTimeoutMs)
{
    Line* l = line(port);
    if (!l)
        return m_local.sio_SetWriteTimeouts(port, totalTimeoutMs);
    // Bounds every sendRaw on the line, including telnet answers and purge commands, not just the
    // caller's data.
    l->writeTimeoutMs = totalTimeoutMs;
    return 0;
}

std::int32_t NetworkSerial::sio_GetWriteTimeouts(std::int32_t port, std::uint32_t& totalTimeoutMs)
{
    const Line* l = line(port);
    if (!l)
        return m_local.sio_GetWriteTimeouts(port, totalTimeoutMs);
    totalTimeoutMs = l->writeTimeoutMs;
    return 0;
}

// Takes what the socket holds now, without waiting, and sorts it by the kind of line. Callers that
// want to wait poll first and then come here. Once the line is lost, the socket is not read again.
void NetworkSerial::pump(Line& l)
{
    if (l.lost)
        return;
    const bool framed = l.url.kind == LineUrl::Kind::ModbusTcp;
    const bool telnet = l.url.kind == LineUrl::Kind::Rfc2217;
    std::uint8_t buf[1024];
    // Bounded: a few buffers' worth per call, so a flood cannot keep a caller here.
    for (int round = 0; round < 4; ++round) {
        const ssize_t n = ::recv(l.fd, buf, sizeof buf, MSG_DONTWAIT);
        // A read of 0 bytes is the peer's orderly close. Of the errors, "nothing there" and an
        // interrupted call leave the line alive; the others end it.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            l.lost = true;
            return;
        }
        if (n < 0)
            return;
        // A server that sends the rest of a reply only once its first segment is acknowledged
        // (its own Nagle) would wait for a delayed acknowledgement, 40 ms: acknowledge at once.
        // The system clears the flag as it acts, so it is set again after every read.
        const int on = 1;
        ::setsockopt(l.fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        if (framed) {
            // One read may bring part of an ADU or several, so the bytes are gathered in stream
            // until takeAdus finds whole ones.
            l.stream.insert(l.stream.end(), buf, buf + n);
            takeAdus(l);
        } else if (telnet) {
            takeTelnet(l, buf, static_cast<std::size_t>(n));
        } else {
            l.ready.insert(l.ready.end(), buf, buf + n);
        }
        // What nobody takes is dropped oldest first: the master drops it before a request anyway.
        if (l.ready.size() > MaxBuffered)
            l.ready.erase(l.ready.begin(), l.ready.end() - static_cast<std::ptrdiff_t>(MaxBuffered));
        // A read that did not fill the buffer has most likely emptied the socket, which saves
        // another call. Full reads go on for four rounds, at most 4096 bytes.
        if (static_cast<std::size_t>(n) < sizeof buf)
            return;
    }
}

// Moves the RTU form of the awaited reply from stream to ready. An incomplete ADU stays in stream
// for the next pump to complete.
void NetworkSerial::takeAdus(Line& l)
{
    for (;;) {
        const codec::mbap::Parse p = codec::mbap::parse(l.stream);
        if (p.kind == codec::mbap::Parse::Incomplete)
            return;
        if (p.kind == codec::mbap::Parse::Invalid) {
            // No header to find the next ADU by: the rest of what came is of no use.
            l.stream.clear();
            return;
        }
        // Removed before the transaction is compared, so an ADU that is not wanted cannot hold up
        // those behind it.
        l.stream.erase(l.stream.begin(), l.stream.begin() + static_cast<std::ptrdiff_t>(p.length));
        // Only the reply to the request last sent: a late one of an earlier transaction is not it.
        if (l.awaiting && p.adu.transaction == l.transaction)
            l.ready.insert(l.ready.end(), p.adu.rtuFrame.begin(), p.adu.rtuFrame.end());
    }
}

// A state machine with one step per byte. Its state lives in the line, not in this call, because a
// command can be split between two reads. The data bytes FF FF 41 reach ready as FF 41.
void NetworkSerial::takeTelnet(Line& l, const std::uint8_t* bytes, std::size_t n)
{
    using namespace telnet;
    using T = Line::Telnet;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = bytes[i];
        switch (l.telnet) {
        case T::Data:
            if (b == Iac)
                l.telnet = T::Iac;
            else
                l.ready.push_back(b);
            break;
        case T::Iac:
            if (b == Iac) {
                l.ready.push_back(b);
                l.telnet = T::Data;
            } else if (b >= Will && b <= Dont) {
                l.command = b;
                l.telnet = T::Option;
            } else if (b == Sb) {
                l.sub.clear();
                l.subOverflow = false;
                l.telnet = T::Sub;
            } else {
                l.telnet = T::Data; // NOP, GA, ...: nothing for a data line
            }
            break;
        case T::Option: {
            l.telnet = T::Data;
            // DO answers the WILL COM-PORT sent by sio_open and means acceptance. A DONT or WONT
            // counts as refusal unless the server has accepted before.
            if (b == ComPort && l.command == Do)
                l.comPort = true;
            else if (b == ComPort && (l.command == Dont || l.command == Wont))
                l.comRefused = !l.comPort;
            // Binary and suppress-go-ahead are welcome, and binary was asked for already.
            const bool welcome = b == Binary || b == SuppressGoAhead || b == ComPort;
            // Binary and COM-port get no answer, since sio_open has offered them itself and
            // answering the reply could go round in circles. Suppress-go-ahead is agreed to and
            // other options are declined: DO 1 (FF FD 01) is answered by WONT 1 (FF FC 01).
            // MaxNegotiations limits how many answers a server can draw.
            if ((l.command == Do || l.command == Will) && l.negotiations < MaxNegotiations
                && !(welcome && b != SuppressGoAhead)) {
                ++l.negotiations;
                const std::uint8_t answer
                    = l.command == Do ? (welcome ? Will : Wont) : (welcome ? std::uint8_t(Do) : std::uint8_t(Dont));
                sendRaw(l, { Iac, answer, b });
            }
            break;
        }
        case T::Sub:
            if (b == Iac)
                l.telnet = T::SubIac;
            else if (l.sub.size() < MaxSub)
                l.sub.push_back(b);
            else
                l.subOverflow = true;
            break;
        case T::SubIac:
            if (b == Se) {
                // A sequence longer than MaxSub was stored in part, so it is dropped whole rather
                // than read with a value cut off.
                if (!l.subOverflow)
                    takeSub(l);
                l.telnet = T::Data;
            } else {
                // A doubled IAC inside the sequence is a value byte; anything else ends it badly.
                if (b == Iac && l.sub.size() < MaxSub)
                    l.sub.push_back(b);
                l.telnet = b == Iac ? T::Sub : T::Data;
            }
            break;
        }
    }
}

// Reads one finished subnegotiation: option, command plus 100, value. The bytes 2C 65 00 00 25 80
// are the answer to command 1, so ackedBaud becomes 9600 and bit 1 of acked is set.
void NetworkSerial::takeSub(Line& l)
{
    using namespace telnet;
    if (l.sub.size() < 2 || l.sub[0] != ComPort || l.sub[1] <= ServerOffset)
        return;
    const std::uint8_t command = static_cast<std::uint8_t>(l.sub[1] - ServerOffset);
    // Only settings are waited for; a purge's acknowledgement, and the rest, tell nothing.
    if (command < SetBaudRate || command > SetStopSize)
        return;
    if (command == SetBaudRate) {
        // Option, command and four rate bytes. An answer of another length sets no bit, so
        // sio_ioctl goes on waiting.
        if (l.sub.size() != 6)
            return;
        l.ackedBaud
            = std::uint32_t(l.sub[2]) << 24 | std::uint32_t(l.sub[3]) << 16 | std::uint32_t(l.sub[4]) << 8 | l.sub[5];
    }
    l.acked |= 1u << command;
}

// True only if all the bytes went out within the write timeout. False with lost unset means a
// timeout or an error that did not end the connection, and part of the bytes may have gone by
// then.
bool NetworkSerial::sendRaw(Line& l, const codec::Bytes& bytes)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(l.writeTimeoutMs);
    std::size_t sent = 0;
    while (sent < bytes.size() && !l.lost) {
        const ssize_t n = ::send(l.fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            l.lost = isLossError(errno);
            return false;
        }
        const int left = msLeft(deadline);
        pollfd p { l.fd, POLLOUT, 0 };
        // Waits for room only when the socket took nothing. With a write timeout of 0 the send is
        // still tried, and fails if the buffer is full.
        if (left == 0 || ::poll(&p, 1, left) <= 0)
            return false;
    }
    return sent == bytes.size();
}

// Pumps until done(l) holds, the line is lost or the time is up. Data that arrives meanwhile stays
// in ready for sio_read.
template <typename Done> bool NetworkSerial::waitFor(Line& l, int timeoutMs, Done done)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pump(l);
        // Tested before loss and time, so an answer that came just before the server closed, or
        // that was already in the socket, still counts.
        if (done(l))
            return true;
        const int left = msLeft(deadline);
        if (l.lost || left == 0)
            return false;
        pollfd p { l.fd, POLLIN, 0 };
        ::poll(&p, 1, left);
    }
}

std::int32_t NetworkSerial::sio_read(std::int32_t port, std::uint8_t* buf, std::int32_t len)
{
    Line* l = line(port);
    if (!l)
        return m_local.sio_read(port, buf, len);
    if (!buf || len < 0)
        return TermiosSerial::ErrBadParameter;
    // burst counts the bytes handed out since the last write or wait. At the limit a read reports
    // nothing, so a caller that reads until the line is empty comes to an end even if the peer
    // never stops sending. sio_write, inputState and waitForInput start the count again.
    if (l->burst >= MaxBurst)
        return 0;
    pump(*l);
    // Buffered bytes come before the loss, so a reply sent just before the connection closed is
    // not thrown away.
    if (l->ready.empty()) {
        if (l->lost) {
            // Tells inputState and waitForInput that the caller knows of the loss, so that they
            // stop announcing it.
            l->lostSeen = true;
            return TermiosSerial::ErrLost;
        }
        return 0;
    }
    const auto n = std::min<std::size_t>(l->ready.size(), static_cast<std::size_t>(len));
    std::copy_n(l->ready.begin(), n, buf);
    l->ready.erase(l->ready.begin(), l->ready.begin() + static_cast<std::ptrdiff_t>(n));
    l->burst += n;
    return static_cast<std::int32_t>(n);
}

// Returns the caller's len on success, not the larger number of bytes that escaping or the Modbus
// TCP header puts on the wire.
std::int32_t NetworkSerial::sio_write(std::int32_t port, const std::uint8_t* buf, std::int32_t len)
{
    Line* l = line(port);
    if (!l)
        return m_local.sio_write(port, buf, len);
    if (!buf || len < 0)
        return TermiosSerial::ErrBadParameter;
    if (l->lost)
        return TermiosSerial::ErrLost;
    l->burst = 0;
    codec::Bytes out(buf, buf + len);
    if (l->url.kind == LineUrl::Kind::Rfc2217) {
        out.clear();
        for (std::int32_t i = 0; i < len; ++i)
            telnet::appendEscaped(out, buf[i]);
    } else if (l->url.kind == LineUrl::Kind::ModbusTcp) {
        // The new transaction number is stored only after the frame has been converted, so a
        // refused frame leaves the earlier request's reply still recognisable. It is stored before
        // sending, as takeAdus compares against it.
        const auto adu = codec::mbap::fromRtu(static_cast<std::uint16_t>(l->transaction + 1), out);
        if (!adu)
            return TermiosSerial::ErrBadParameter;
        ++l->transaction;
        l->awaiting = true;
        out = *adu;
    }
    if (sendRaw(*l, out))
        return len;
    // A frame cut short is not a frame: what went counts as nothing handed over whole.
    return l->lost ? TermiosSerial::ErrLost : 0;
}

std::int32_t NetworkSerial::purge(std::int32_t port)
{
    Line* l = line(port);
    if (!l)
        return m_local.purge(port);
    // What came so far is dropped here; what is still on its way the master drops before a request.
    pump(*l);
    // stream is left alone: it may hold the start of an ADU, and without it the rest would be
    // parsed as a header.
    l->ready.clear();
    if (l->lost)
        return TermiosSerial::ErrLost;
    // Only an RFC 2217 server can be told to empty its own buffers. Its acknowledgement is not
    // waited for.
    if (l->url.kind != LineUrl::Kind::Rfc2217)
        return 0;
    if (sendRaw(*l, telnet::comPortCommand(telnet::PurgeData, { telnet::PurgeBoth })))
        return 0;
    return l->lost ? TermiosSerial::ErrLost : TermiosSerial::ErrIo;
}

SerialLayer::InputState NetworkSerial::inputState(std::int32_t port)
{
    Line* l = line(port);
    if (!l)
        return m_local.inputState(port);
    l->burst = 0;
    // What the socket holds is not yet known to be data (telnet, a partial ADU): taken now, so
    // that a readable socket with nothing for a read does not wake its watcher for ever.
    pump(*l);
    // The first value says whether a read would have something to give: data, or a loss not yet
    // reported. The second is the descriptor to watch, -1 after a loss, since a closed connection
    // stays readable and would wake the watcher without end.
    return { !l->ready.empty() || (l->lost && !l->lostSeen), l->lost ? -1 : l->fd };
}

bool NetworkSerial::keepsFrames(std::int32_t port)
{
    Line* l = line(port);
    // takeAdus puts whole RTU frames into ready, while the other two kinds deliver a byte stream
    // that may break anywhere.
    return l ? l->url.kind == LineUrl::Kind::ModbusTcp : m_local.keepsFrames(port);
}

bool NetworkSerial::waitForInput(std::int32_t port, std::int32_t timeoutMs)
{
    Line* l = line(port);
    if (!l)
        return m_local.waitForInput(port, timeoutMs);
    l->burst = 0;
    pump(*l);
    // Returns without polling when the answer is known. A loss counts as input until sio_read has
    // reported it; after that the result is false at once.
    if (!l->ready.empty() || l->lost)
        return !l->ready.empty() || !l->lostSeen;
    pollfd p { l->fd, POLLIN, 0 };
    // A negative timeout is taken as 0, since poll would otherwise wait without limit.
    if (::poll(&p, 1, std::max(0, timeoutMs)) <= 0)
        return false;
    pump(*l);
    // What woke the poll may have been a telnet command or part of an ADU, with nothing for a
    // read. The result is then false, possibly before timeoutMs has passed.
    return !l->ready.empty() || (l->lost && !l->lostSeen);
}

} // namespace vt58::comm
