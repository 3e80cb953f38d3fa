#include "Gateway.h"

#include "codec/Mbap.h"
#include "codec/Module1.h"
#include "device/Registers.h"

#include <algorithm>
#include <cerrno>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vt58::ctl {

using codec::Bytes;

namespace {
constexpr std::uint8_t PathUnavailable = codec::exception::GatewayPathUnavailable;
constexpr std::uint8_t TargetFailed = codec::exception::GatewayTargetFailed;
// The highest station address on a line; 0 reaches the module alone on it.
constexpr std::uint8_t LastStation = 247;
// An RTU frame is at most this long; a stream that holds more without a request is not a master's.
constexpr std::size_t MaxRtuFrame = 256;
// RTU over a stream: a request whose length its function does not tell ends after this silence.
constexpr int StreamGapMs = 5;
// What the system holds for a client's replies beyond ours: small, so that one that reads
// nothing is seen soon.
constexpr int SendBufferBytes = 4096;

// The module's registers that set how it is reached: never written through the gateway.
bool lineSetting(std::uint16_t reg)
{
    using device::FieldId;
    for (const FieldId id : { FieldId::address, FieldId::baud, FieldId::parity, FieldId::stop })
        if (device::field(id).reg == reg)
            return true;
    return false;
}

// A register that --allow-writes lets clients write: a writable field that is no line setting,
// or the settings-mode command.
bool clientWritable(std::uint16_t reg)
{
    if (reg == device::SettingsModeRegister)
        return true;
    const auto table = device::registerTable();
    return std::any_of(table.begin(), table.end(),
        [&](const device::RegisterField& f) { return f.writable && f.reg == reg && !lineSetting(reg); });
}

bool isWrite(std::uint8_t function)
{
    return function == codec::function::WriteSingle || function == codec::function::WriteMultiple;
}

// The request a client's frame (address, PDU, CRC) makes, as the link matches its reply.
codec::Request requestOf(const Bytes& frame)
{
    codec::Request r;
    r.frame = frame;
    r.address = frame[0];
    r.function = frame[1];
    r.reg = codec::get16(frame, 2);
    r.count = r.function == codec::function::WriteSingle ? 1 : codec::get16(frame, 4);
    r.anyAddress = r.address == 0;
    return r;
}

Bytes exceptionFrame(std::uint8_t address, std::uint8_t function, std::uint8_t code)
{
    return codec::framed(address, { static_cast<std::uint8_t>(function | codec::function::ExceptionFlag), code });
}
} // namespace

Gateway::Gateway(host::Clock& clock, std::ostream& info, Config config)
    : m_clock(clock)
    , m_info(info)
    , m_config(std::move(config))
{
}

Gateway::~Gateway()
{
    for (const Client& c : m_clients)
        ::close(c.fd);
}

std::optional<std::string> Gateway::start()
{
    for (const comm::LineUrl& url : m_config.listen) {
        Listening l;
        l.mbap = url.kind == comm::LineUrl::Kind::ModbusTcp;
        if (auto error = l.listener.listen(url.host, url.port))
            return error;
        if (!l.listener.loopbackOnly())
            m_info << "vt58ctl: warning: " << url.scheme() << "://" << l.listener.where()
                   << " is reached beyond this machine, and Modbus TCP has no login: anyone who reaches that address "
                      "can read the modules"
                   << (m_config.allowWrites ? " and write them" : "") << "\n";
        m_listeners.push_back(std::move(l));
    }
    return std::nullopt;
}

std::vector<std::string> Gateway::urls() const
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < m_listeners.size(); ++i)
        out.push_back(m_listeners[i].listener.url(m_config.listen[i].scheme()));
    return out;
}

void Gateway::setStop(const std::atomic<bool>* stop, int fd)
{
    m_stop = stop;
    m_stopFd = fd;
}

std::int32_t Gateway::elapsedSince(std::int32_t tick) const
{
    // The tick counter wraps; the difference of two readings does not.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(m_clock.GetTickCount()) - static_cast<std::uint32_t>(tick));
}

Gateway::End Gateway::serve(master::Link& link, int ms)
{
    const std::int32_t start = m_clock.GetTickCount();
    for (;;) {
        if (stopped())
            return End::Stopped;
        const int left = ms < 0 ? -1 : std::max(0, ms - elapsedSince(start));
        if (ms >= 0 && left == 0) {
            // What came meanwhile is taken in, so that its turn is counted from now.
            pollSockets(0);
            return End::TimeUp;
        }
        if (!m_queue.empty()) {
            pollSockets(0);
            End end = End::TimeUp;
            exchange(link, end);
            if (end != End::TimeUp)
                return end;
            continue;
        }
        const int deadline = nextDeadlineMs();
        int wait = left;
        if (deadline >= 0)
            wait = wait < 0 ? deadline : std::min(wait, deadline);
        pollSockets(wait);
    }
}

int Gateway::nextDeadlineMs() const
{
    int next = -1;
    const auto consider = [&](std::int32_t since, int bound) {
        const int in = std::max(0, bound - elapsedSince(since));
        next = next < 0 ? in : std::min(next, in);
    };
    for (const Client& c : m_clients) {
        if (c.waiting == 0)
            consider(c.lastRx, m_config.idleTimeoutS * 1000);
        if (c.unreadSince)
            consider(*c.unreadSince, UnreadMs);
        if (!c.mbap && !c.rx.empty())
            consider(c.lastRx, StreamGapMs);
    }
    return next;
}

void Gateway::pollSockets(int timeoutMs)
{
    std::vector<pollfd> fds;
    fds.push_back({ m_stopFd, POLLIN, 0 });
    for (const Listening& l : m_listeners)
        for (const int fd : l.listener.descriptors())
            fds.push_back({ fd, POLLIN, 0 });
    const std::size_t first = fds.size();
    for (const Client& c : m_clients)
        fds.push_back({ c.fd, static_cast<short>(POLLIN | (c.unsent.empty() ? 0 : POLLOUT)), 0 });
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0)
        return;
    if (fds[0].revents)
        return;
    // The clients first, so that one accepted now is not looked at before it is in the list.
    const std::size_t known = m_clients.size();
    for (std::size_t i = 0; i < known; ++i) {
        Client& c = m_clients[i];
        const short revents = fds[first + i].revents;
        if (revents & (POLLIN | POLLHUP | POLLERR))
            readClient(c);
        if (!c.closing && !c.mbap && !c.rx.empty() && elapsedSince(c.lastRx) >= StreamGapMs)
            takeRtu(c, true);
        if (!c.closing)
            flush(c);
    }
    std::size_t at = 1;
    for (const Listening& l : m_listeners)
        for (const int fd : l.listener.descriptors())
            if (fds[at++].revents & POLLIN)
                accept(fd, l.mbap);
    expire();
    reap();
}

void Gateway::accept(int listeningFd, bool mbap)
{
    // All that wait, each turned away at once when the clients are as many as allowed.
    for (int fd; (fd = comm::TcpListener::accept(listeningFd)) >= 0;) {
        const std::string peer = comm::TcpListener::peerOf(fd);
        const auto open = std::count_if(m_clients.begin(), m_clients.end(), [](const Client& c) { return !c.closing; });
        if (open >= m_config.maxClients) {
            ::close(fd);
            m_info << "vt58ctl: client " << peer << " refused: " << m_config.maxClients
                   << " clients are connected already (--max-clients)\n";
            continue;
        }
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &SendBufferBytes, sizeof SendBufferBytes);
        Client c;
        c.id = m_nextId++;
        c.fd = fd;
        c.mbap = mbap;
        c.peer = peer;
        c.lastRx = m_clock.GetTickCount();
        m_clients.push_back(std::move(c));
        ++m_stats.clients;
    }
}

void Gateway::readClient(Client& c)
{
    std::uint8_t buf[1024];
    // A bounded amount at each look, so that a client that floods cannot hold the loop.
    for (int reads = 0; reads < 4 && !c.closing; ++reads) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) {
            close(c, {});
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                close(c, {});
            return;
        }
        c.rx.insert(c.rx.end(), buf, buf + n);
        c.lastRx = m_clock.GetTickCount();
        if (c.mbap)
            takeMbap(c);
        else
            takeRtu(c, false);
    }
}

void Gateway::takeRtu(Client& c, bool silence)
{
    while (!c.closing && !c.rx.empty()) {
        std::optional<std::size_t> length = codec::requestLength(c.rx);
        if (!length && silence)
            length = c.rx.size();
        if (!length || *length > MaxRtuFrame) {
            // Too long for a frame: dropped, as a module on a line drops what it cannot take.
            if (c.rx.size() > MaxRtuFrame || (length && *length > MaxRtuFrame))
                c.rx.clear();
            return;
        }
        if (c.rx.size() < *length) {
            // A frame cut short by silence is no frame: what comes next starts a new one.
            if (silence)
                c.rx.clear();
            return;
        }
        const Bytes frame(c.rx.begin(), c.rx.begin() + static_cast<std::ptrdiff_t>(*length));
        if (frame.size() < 4 || !codec::CheckCRC(frame, static_cast<std::int16_t>(frame.size()))) {
            // What follows a bad frame up to the next silence is no frame of its own either.
            c.rx.clear();
            return;
        }
        c.rx.erase(c.rx.begin(), c.rx.begin() + static_cast<std::ptrdiff_t>(*length));
        take(c, frame, 0);
    }
}

void Gateway::takeMbap(Client& c)
{
    while (!c.closing) {
        const codec::mbap::Parse p = codec::mbap::parse(c.rx);
        if (p.kind == codec::mbap::Parse::Incomplete)
            return;
        if (p.kind == codec::mbap::Parse::Invalid) {
            close(c, "sent what is not Modbus TCP");
            return;
        }
        c.rx.erase(c.rx.begin(), c.rx.begin() + static_cast<std::ptrdiff_t>(p.length));
        take(c, p.adu.rtuFrame, p.adu.transaction);
    }
}

std::optional<std::uint8_t> Gateway::refusal(const Client& c, const Bytes& frame) const
{
    const std::uint8_t function = frame[1];
    // The module answers these three; nothing else is put on its line.
    if (function != codec::function::ReadHolding && !isWrite(function))
        return codec::exception::IllegalFunction;
    // The request's fields as its function has them, or the value is wrong.
    const auto shaped = [&]() {
        if (function != codec::function::WriteMultiple)
            return frame.size() == 8;
        return frame.size() >= 9 && frame.size() == 9u + frame[6] && frame[6] == 2 * codec::get16(frame, 4);
    };
    if (!shaped())
        return codec::exception::IllegalValue;
    const std::uint16_t count = function == codec::function::WriteSingle ? 1 : codec::get16(frame, 4);
    if (count == 0 || count > 125)
        return codec::exception::IllegalValue;
    if (!isWrite(function))
        return std::nullopt;
    const std::uint16_t reg = codec::get16(frame, 2);
    bool settings = false;
    bool others = false;
    for (std::uint32_t r = reg; r < std::uint32_t(reg) + count; ++r) {
        settings = settings || lineSetting(static_cast<std::uint16_t>(r));
        others = others || !clientWritable(static_cast<std::uint16_t>(r));
    }
    // The line's settings belong to the server, whatever clients may write.
    if (settings) {
        m_info << "vt58ctl: write of the station address or line settings from " << c.peer
               << " refused: the server owns the line's settings (vt58ctl write changes them, with the server "
                  "stopped)\n";
        return codec::exception::IllegalValue;
    }
    if (!m_config.allowWrites) {
        m_info << "vt58ctl: write from " << c.peer << " refused: writes need --allow-writes\n";
        return codec::exception::IllegalFunction;
    }
    if (others)
        return codec::exception::IllegalAddress;
    return std::nullopt;
}

void Gateway::take(Client& c, const Bytes& frame, std::uint16_t transaction)
{
    const std::uint8_t unit = frame[0];
    if (unit > LastStation) {
        // No station has that address: a gateway says so, a line stays silent.
        if (c.mbap)
            refuse(c, transaction, frame, TargetFailed);
        return;
    }
    if (const auto code = refusal(c, frame)) {
        refuse(c, transaction, frame, *code);
        return;
    }
    if (c.waiting >= MaxWaiting) {
        close(c, "had more than " + std::to_string(MaxWaiting) + " requests waiting");
        return;
    }
    ++c.waiting;
    m_queue.push_back({ c.id, requestOf(frame), transaction, m_begun });
}

void Gateway::exchange(master::Link& link, End& end)
{
    const Queued q = std::move(m_queue.front());
    m_queue.pop_front();
    Client* c = find(q.client);
    // A request of a client that left before its turn is not sent.
    if (!c)
        return;
    const std::uint8_t unit = q.request.address;
    if (!link.isOpen()) {
        --c->waiting;
        refuse(*c, q.transaction, q.request.frame, PathUnavailable);
        flush(*c);
        return;
    }
    m_stats.longestWait = std::max(m_stats.longestWait, m_begun - q.enqueuedAt);
    ++m_begun;
    const std::int32_t start = m_clock.GetTickCount();
    if (!m_anyExchange) {
        m_anyExchange = true;
        m_firstStart = start;
    }
    const master::Link::Stats before = link.stats();
    const master::Link::Result r = link.transact(q.request, m_config.timeoutMs, m_config.retries);
    m_stats.frames.sent += link.stats().sent - before.sent;
    m_stats.frames.answered += link.stats().answered - before.answered;
    m_stats.busyMs += elapsedSince(start);
    m_stats.spanMs = elapsedSince(m_firstStart);
    ++m_stats.requests;
    // The client may have gone while its request was on the line: the reply is dropped.
    c = find(q.client);
    if (c)
        --c->waiting;
    switch (r.status) {
    case master::Link::Status::Answered:
    case master::Link::Status::Exception:
        ++m_stats.answered;
        if (c)
            reply(*c, q.transaction, unit, r.reply);
        break;
    case master::Link::Status::Silent:
    case master::Link::Status::BadCrc:
        // A gateway says the target failed; an RTU line is silent, as the module was.
        if (c && c->mbap)
            refuse(*c, q.transaction, q.request.frame, TargetFailed);
        break;
    case master::Link::Status::PortLost:
        link.close();
        if (c)
            refuse(*c, q.transaction, q.request.frame, PathUnavailable);
        end = End::LineLost;
        break;
    case master::Link::Status::Interrupted:
        end = End::Stopped;
        break;
    }
    if (c)
        flush(*c);
    reap();
}

void Gateway::reply(Client& c, std::uint16_t transaction, std::uint8_t unit, const Bytes& rtuFrame)
{
    if (c.closing)
        return;
    if (!c.mbap) {
        c.unsent.insert(c.unsent.end(), rtuFrame.begin(), rtuFrame.end());
        return;
    }
    // The reply under the unit id asked for (a module asked as 0 answers under its own).
    Bytes frame = rtuFrame;
    frame[0] = unit;
    const auto adu = codec::mbap::fromRtu(transaction, frame);
    if (!adu)
        return;
    c.unsent.insert(c.unsent.end(), adu->begin(), adu->end());
}

void Gateway::refuse(Client& c, std::uint16_t transaction, const Bytes& request, std::uint8_t code)
{
    reply(c, transaction, request[0], exceptionFrame(request[0], request[1], code));
}

void Gateway::flush(Client& c)
{
    if (!comm::TcpListener::sendSome(c.fd, c.unsent)) {
        close(c, {});
        return;
    }
    if (c.unsent.size() > MaxUnsent)
        close(c, "does not read its replies");
}

bool Gateway::unread(Client& c)
{
    // What the system still holds to send: the client's window is shut while it does not read.
    int queued = 0;
    const bool waiting = !c.unsent.empty() || (::ioctl(c.fd, SIOCOUTQ, &queued) == 0 && queued > 0);
    if (!waiting)
        c.unreadSince.reset();
    else if (!c.unreadSince)
        c.unreadSince = m_clock.GetTickCount();
    return waiting;
}

void Gateway::expire()
{
    for (Client& c : m_clients) {
        if (c.closing)
            continue;
        if (unread(c) && elapsedSince(*c.unreadSince) >= UnreadMs)
            close(c, "left its replies unread for " + std::to_string(UnreadMs / 1000) + " s");
        else if (c.waiting == 0 && elapsedSince(c.lastRx) >= m_config.idleTimeoutS * 1000)
            close(c, "was idle for " + std::to_string(m_config.idleTimeoutS) + " s (--idle-timeout)");
    }
}

void Gateway::close(Client& c, const std::string& why)
{
    if (c.closing)
        return;
    c.closing = true;
    if (!why.empty())
        m_info << "vt58ctl: client " << c.peer << " closed: it " << why << "\n";
}

void Gateway::reap()
{
    std::erase_if(m_clients, [](const Client& c) {
        if (c.closing)
            ::close(c.fd);
        return c.closing;
    });
}

Gateway::Client* Gateway::find(long id)
{
    const auto it
        = std::find_if(m_clients.begin(), m_clients.end(), [&](const Client& c) { return c.id == id && !c.closing; });
    return it == m_clients.end() ? nullptr : &*it;
}

} // namespace vt58::ctl
