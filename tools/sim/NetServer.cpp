/*
 * Answers Modbus requests from several TCP clients in one thread, around a single poll loop.
 * Received bytes gather in a client's rx, are cut into frames by takeRtu or takeMbap, and go
 * through answer to the register banks that all clients share. A reply waits in out until its due
 * time, then flush moves it to unsent and sends what the socket takes. nextDeadline tells poll
 * when to wake for a waiting reply or a silence. start has to succeed before run, since run polls
 * the descriptors of the listener that start opens.
 */
#include "NetServer.h"
#include "LogLine.h"

#include "codec/Module1.h"
#include "codec/Rtu.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vt58::sim {

using codec::Bytes;
using namespace std::chrono_literals;

namespace {
// A stream that holds more than this without a whole request in it is not a master's.
constexpr std::size_t MaxRx = 4096;
// RTU over a stream: a request whose length its function does not tell ends after this silence.
constexpr auto StreamGap = 5ms;
constexpr std::size_t MbapHeader = 7;

// The caller makes sure that at + 1 is inside b; nothing is checked here.
std::uint16_t be16(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

void putBe16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

} // namespace

NetServer::NetServer(SimConfig& config, std::FILE* out, std::FILE* log)
    : m_config(config)
    , m_stdout(out)
    , m_log(log)
    , m_modbusTcp(config.listen.scheme == "modbus-tcp")
    , m_modules(moduleBanks(config))
{
}

NetServer::~NetServer()
{
    for (const Client& c : m_clients)
        ::close(c.fd);
}

std::optional<std::string> NetServer::start()
{
    const Listen& l = m_config.listen;
    if (auto error = m_listener.listen(l.host, l.port))
        return error;
    const std::string url = m_listener.url(l.scheme);
    std::fprintf(m_stdout, "%s\n", url.c_str());
    // Without the flush, a program reading the URL through a pipe could wait while the line sits
    // in the buffer.
    std::fflush(m_stdout);
    log("serving on " + m_listener.where());
    for (const RegisterBank& bank : m_modules)
        log("module " + describe(bank));
    return std::nullopt;
}

void NetServer::run(int stopFd)
{
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({ stopFd, POLLIN, 0 });
        const std::vector<int>& listeners = m_listener.descriptors();
        for (const int fd : listeners)
            fds.push_back({ fd, POLLIN, 0 });
        // POLLOUT is asked for only while bytes are left over, since an idle socket is nearly
        // always writable and poll would return at once.
        for (const Client& c : m_clients)
            fds.push_back({ c.fd, short(POLLIN | (c.unsent.empty() ? 0 : POLLOUT)), 0 });
        int timeout = -1;
        if (const auto next = nextDeadline()) {
            // Rounded up so that poll does not wake just before the deadline: 0.4 ms left waits 1
            // ms, not 0. A deadline already past is held at 0, because a negative timeout would
            // wait without end.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
            timeout = static_cast<int>(std::max<long long>(0, left));
        }
        // An interrupted poll is no failure: the pass goes on with the revents at 0, and only what
        // is due by time gets done.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            break;
        const Time now = Clock::now();
        for (std::size_t i = 0; i < listeners.size(); ++i)
            if (fds[1 + i].revents)
                accept(listeners[i]);
        // The descriptor list is older than the accepts above. New clients are appended, so the
        // older ones keep their positions, and the bound on fds.size() leaves the new ones to the
        // next pass.
        const std::size_t first = 1 + listeners.size();
        std::vector<int> closing;
        for (std::size_t i = 0; i < m_clients.size() && first + i < fds.size(); ++i) {
            Client& c = m_clients[i];
            bool keep = true;
            if (fds[first + i].revents & (POLLIN | POLLHUP | POLLERR))
                keep = readClient(c, now);
            // Bytes read in this pass have just set lastRx to now, so only a client that stayed
            // silent for the whole gap gets here.
            if (keep && !m_modbusTcp && !c.rx.empty() && now >= c.lastRx + StreamGap)
                takeRtu(c, now, true);
            if (keep)
                keep = flush(c, now);
            if (!keep)
                closing.push_back(c.fd);
        }
        // Erasing waits until the loop is over, because removing a client earlier would shift the
        // others against their entries in fds.
        for (const int fd : closing) {
            ::close(fd);
            m_clients.erase(
                std::find_if(m_clients.begin(), m_clients.end(), [fd](const Client& c) { return c.fd == fd; }));
            log("client left");
        }
    }
    log("stopping");
}

void NetServer::accept(int listenFd)
{
    const int fd = comm::TcpListener::accept(listenFd);
    if (fd < 0)
        return;
    // The connection is accepted before it is refused; left in the queue, it would keep the
    // listener readable and poll returning at once.
    if (m_clients.size() >= MaxClients) {
        ::close(fd);
        log("client refused: " + std::to_string(MaxClients) + " already connected");
        return;
    }
    Client c;
    c.fd = fd;
    m_clients.push_back(std::move(c));
    log("client connected");
}

bool NetServer::readClient(Client& c, Time now)
{
    std::uint8_t buf[1024];
    // One read per pass is enough: whatever exceeds the 1024 bytes keeps the socket readable for
    // the next poll.
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0)
        return false;
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c.rx.insert(c.rx.end(), buf, buf + n);
    c.lastRx = now;
    if (m_modbusTcp)
        return takeMbap(c, now);
    takeRtu(c, now, false);
    if (c.rx.size() > MaxRx) {
        log("no answer: " + std::to_string(c.rx.size()) + " bytes without a request in them, dropped");
        c.rx.clear();
    }
    return true;
}

// Loops because one read may bring several requests, or the end of one and the start of the next.
void NetServer::takeRtu(Client& c, Time now, bool silence)
{
    for (;;) {
        std::optional<std::size_t> length = codec::requestLength(c.rx);
        // After a silence the bytes held are taken as one frame, at most MaxFrame of them; answer
        // then judges its length and CRC.
        if (!length && silence && !c.rx.empty())
            length = std::min(c.rx.size(), MaxFrame);
        if (!length || c.rx.size() < *length)
            return;
        const Bytes frame(c.rx.begin(), c.rx.begin() + std::ptrdiff_t(*length));
        c.rx.erase(c.rx.begin(), c.rx.begin() + std::ptrdiff_t(*length));
        log("RX " + codec::GetHEXString(frame));
        if (auto reply = answer(frame))
            c.out.push_back({ std::move(*reply), replyTime(now) });
    }
}

bool NetServer::takeMbap(Client& c, Time now)
{
    while (c.rx.size() >= MbapHeader) {
        const std::uint16_t transaction = be16(c.rx, 0);
        const std::uint16_t protocol = be16(c.rx, 2);
        const std::uint16_t length = be16(c.rx, 4);
        // The length counts the unit byte and what follows, so 2 is a unit and a function code,
        // and the upper limit leaves room for the CRC added below. A stream out of step has no
        // mark to find the next header by, so the client is closed, and replies still queued for
        // it are lost.
        if (protocol != 0 || length < 2 || length > MaxFrame - 2) {
            log("client closed: not a Modbus TCP header");
            return false;
        }
        if (c.rx.size() < 6u + length)
            return true;
        Bytes frame(c.rx.begin() + 6, c.rx.begin() + 6 + length);
        c.rx.erase(c.rx.begin(), c.rx.begin() + 6 + length);
        // With a CRC added, the request passes through the same answer as RTU. A read request with
        // length 6 becomes a frame of 8 bytes.
        codec::appendCRC(frame);
        log("RX MBAP " + std::to_string(transaction) + " " + codec::GetHEXString(frame));
        const auto reply = answer(frame);
        if (!reply)
            continue;
        Bytes adu;
        putBe16(adu, transaction);
        putBe16(adu, 0);
        // The CRC is left off again: an RTU reply of 7 bytes gives length 5 and 11 bytes on the
        // wire.
        putBe16(adu, static_cast<std::uint16_t>(reply->size() - 2));
        adu.insert(adu.end(), reply->begin(), reply->end() - 2);
        c.out.push_back({ std::move(adu), replyTime(now) });
    }
    return true;
}

NetServer::Time NetServer::replyTime(Time request) const
{
    return request + std::chrono::milliseconds(m_config.turnaroundMs + m_config.delayMs);
}

// Banks are tried in order and the first reply ends the search; a frame that draws no reply is
// offered to every bank.
std::optional<Bytes> NetServer::answer(const Bytes& frame)
{
    if (!isFrame(frame)) {
        log("no answer: not a frame (length or CRC)");
        return std::nullopt;
    }
    // Each module's handler answers its own station and station 0.
    for (RegisterBank& bank : m_modules) {
        RequestHandler handler(bank, m_config.behaviour);
        if (auto reply = handler.handle(frame))
            return reply;
    }
    log("no answer: for station " + std::to_string(frame[0]));
    return std::nullopt;
}

bool NetServer::flush(Client& c, Time now)
{
    // TX is logged when a reply falls due, which may be before its last byte leaves.
    while (!c.out.empty() && c.out.front().due <= now) {
        log("TX " + codec::GetHEXString(c.out.front().data));
        c.unsent.insert(c.unsent.end(), c.out.front().data.begin(), c.out.front().data.end());
        c.out.pop_front();
    }
    if (!comm::TcpListener::sendSome(c.fd, c.unsent))
        return false;
    // A client that reads nothing while it keeps asking is let go rather than held in memory.
    return c.unsent.size() <= MaxRx;
}

// Looks only at the front of each queue, as flush sends in order. Without a deadline, run lets
// poll wait for a descriptor alone.
std::optional<NetServer::Time> NetServer::nextDeadline() const
{
    std::optional<Time> next;
    auto consider = [&](Time t) {
        if (!next || t < *next)
            next = t;
    };
    for (const Client& c : m_clients) {
        if (!c.out.empty())
            consider(c.out.front().due);
        if (!m_modbusTcp && !c.rx.empty())
            consider(c.lastRx + StreamGap);
    }
    return next;
}

void NetServer::log(const std::string& text)
{
    if (m_config.quiet)
        return;
    logLine(m_log, text);
}

} // namespace vt58::sim
