/*
 * Keeps connections to network ports ready ahead of use, so that sio_open hands over a line
 * already up instead of waiting for a connect. The constructor starts a worker thread for each
 * usable URL that is not Modbus TCP; it connects and leaves the line in standing. sio_open moves
 * that line to m_open, and sio_close moves it back or, if it was lost, has the worker connect
 * anew. Ports without a URL go to the local layer.
 */
#include "comm/StandbySerial.h"

#include "comm/Global.h"
#include "comm/TermiosSerial.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vt58::comm {

namespace {
// The local layer of a worker's lines: every port of its map is a URL, so it is never asked;
// were it asked, nothing local opens.
class NoLocalPorts : public SerialLayer {
public:
    std::int32_t sio_open(std::int32_t) override { return TermiosSerial::ErrBadPort; }
    std::int32_t sio_close(std::int32_t) override { return 0; }
    std::int32_t sio_ioctl(std::int32_t, std::int32_t, std::int32_t) override { return TermiosSerial::ErrBadPort; }
    std::int32_t sio_flowctrl(std::int32_t, std::int32_t) override { return TermiosSerial::ErrBadPort; }
    std::int32_t sio_DTR(std::int32_t, std::int32_t) override { return TermiosSerial::ErrBadPort; }
    std::int32_t sio_RTS(std::int32_t, std::int32_t) override { return TermiosSerial::ErrBadPort; }
    std::int32_t sio_getbaud(std::int32_t) override { return TermiosSerial::ErrBadPort; }
    std::int32_t sio_SetWriteTimeouts(std::int32_t, std::uint32_t) override { return TermiosSerial::ErrBadPort; }
    std::int32_t sio_GetWriteTimeouts(std::int32_t, std::uint32_t&) override { return TermiosSerial::ErrBadPort; }
    std::int32_t sio_read(std::int32_t, std::uint8_t*, std::int32_t) override { return TermiosSerial::ErrBadPort; }
    std::int32_t sio_write(std::int32_t, const std::uint8_t*, std::int32_t) override
    {
        return TermiosSerial::ErrBadPort;
    }
    InputState inputState(std::int32_t) override { return { false, -1 }; }
    bool waitForInput(std::int32_t, std::int32_t) override { return false; }
};

// The settings a line is first connected with; every open sends its own.
constexpr std::int32_t StandbyBaudCode = 12; // 9600 bit/s
} // namespace

// What a port's worker and the window share. The connection standing by passes between them
// under the mutex; whoever holds it alone uses it.
struct StandbySerial::Standby {
    Standby(std::int32_t p, LineUrl u, const std::string& text, int timeoutMs)
        : port(p)
        , url(std::move(u))
        , map(PortMap::fromDirectory({}))
        , connectTimeoutMs(timeoutMs)
    {
        // The private map has an empty directory and no defaults, so this port is all it resolves,
        // and the worker does not touch the caller's map from its own thread.
        map.setPath(port, text);
    }
    // The worker's loop: connect whenever a line is wanted, until stopped.
    void run();

    const std::int32_t port;
    const LineUrl url;
    PortMap map;
    NoLocalPorts none;
    const int connectTimeoutMs;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    // No line stands by and the window has none that is up.
    bool wanted = true;
    // Declared after none and map, which the line refers to, so that it is destroyed before them.
    // Null while the worker connects and while the window has the line open.
    std::unique_ptr<NetworkSerial> standing;
};

void StandbySerial::Standby::run()
{
    int retryMs = RetryFirstMs;
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stop || wanted; });
        if (stop)
            return;
        // A connect can take the whole timeout; with the mutex held, sio_open in the window would
        // block that long.
        lock.unlock();
        auto line = std::make_unique<NetworkSerial>(none, map, connectTimeoutMs);
        bool up = line->sio_open(port) == 0;
        // A server that takes settings has to acknowledge them before the line counts as up; if it
        // does not, the line is dropped and tried again. The mode word is 3 | 0 | 0 = 3.
        if (up && url.carriesLineSettings())
            up = line->sio_ioctl(port, StandbyBaudCode, BIT_8 | P_NONE | STOP_1) == 0;
        if (!up)
            line.reset();
        lock.lock();
        // The stop may have come during the connect; the new line is then dropped, not left in
        // standing.
        if (stop)
            return;
        if (up) {
            standing = std::move(line);
            wanted = false;
            retryMs = RetryFirstMs;
            continue;
        }
        // Only a stop cuts the pause short. wanted is still true, so the next pass connects at
        // once. The pauses run 1, 2, 4 times RetryFirstMs and so on up to RetryLastMs, and a
        // success starts them over.
        wake.wait_for(lock, std::chrono::milliseconds(retryMs), [this] { return stop; });
        retryMs = std::min(2 * retryMs, RetryLastMs);
    }
}

StandbySerial::StandbySerial(SerialLayer& local, const PortMap& map, int connectTimeoutMs)
    : m_local(local)
{
    // The map's reading of each entry, links read and never followed.
    NetworkSerial reader(local, map, connectTimeoutMs);
    for (std::int32_t port = PortMap::FirstPort; port <= PortMap::LastPort; ++port) {
        const auto text = reader.urlText(port);
        if (!text)
            continue;
        // Noted before the URL is parsed, so that an entry that gets no worker still counts as a
        // network port: sio_open fails for it instead of passing it to the local layer.
        m_urls[port] = *text;
        auto url = LineUrl::parse(*text);
        if (!url || url->kind == LineUrl::Kind::ModbusTcp)
            continue;
        auto standby = std::make_shared<Standby>(port, *url, *text, connectTimeoutMs);
        m_lines[port] = standby;
        // The thread's own shared_ptr keeps the Standby alive until run returns, which may be
        // after this object is gone: the destructor does not wait for a connect in progress.
        std::thread([standby] { standby->run(); }).detach();
    }
}

StandbySerial::~StandbySerial()
{
    // Open lines refer to the map and none of their Standby, so they go first, while m_lines still
    // holds it.
    m_open.clear();
    for (auto& [port, standby] : m_lines) {
        std::lock_guard lock(standby->mutex);
        standby->stop = true;
        standby->standing.reset();
        standby->wake.notify_all();
    }
}

std::optional<LineUrl> StandbySerial::lineOf(std::int32_t port) const
{
    const auto l = m_lines.find(port);
    return l == m_lines.end() ? std::nullopt : std::optional<LineUrl>(l->second->url);
}

bool StandbySerial::standing(std::int32_t port) const
{
    const auto l = m_lines.find(port);
    if (l == m_lines.end())
        return false;
    std::lock_guard lock(l->second->mutex);
    return l->second->standing != nullptr;
}

bool StandbySerial::isNetwork(std::int32_t port) const
{
    return m_urls.count(port) != 0;
}

SerialLayer* StandbySerial::openLine(std::int32_t port)
{
    const auto o = m_open.find(port);
    return o == m_open.end() ? nullptr : o->second.get();
}

std::int32_t StandbySerial::sio_open(std::int32_t port)
{
    if (!isNetwork(port))
        return m_local.sio_open(port);
    if (m_open.count(port))
        return TermiosSerial::ErrBusy;
    const auto l = m_lines.find(port);
    if (l == m_lines.end())
        return TermiosSerial::ErrOpenFailed;
    Standby& standby = *l->second;
    std::unique_ptr<NetworkSerial> line;
    {
        std::lock_guard lock(standby.mutex);
        line = std::move(standby.standing);
    }
    // The worker is still connecting or pausing, with wanted already true; the caller gets the
    // failure at once and can try again later.
    if (!line)
        return TermiosSerial::ErrOpenFailed;
    // What came while the line stood by answers nothing asked now; a read also finds a loss.
    std::uint8_t stale[1024];
    // The loop ends even if the server keeps sending, as reads hand out at most MaxBurst between
    // two waits: 16384 bytes, or 16 full reads of 1024.
    while (line->sio_read(port, stale, sizeof stale) > 0) { }
    if (line->isLost(port)) {
        // Dropped before the worker is woken, so that the old line is gone before a new one is
        // tried.
        line.reset();
        std::lock_guard lock(standby.mutex);
        standby.wanted = true;
        standby.wake.notify_all();
        return TermiosSerial::ErrOpenFailed;
    }
    m_open[port] = std::move(line);
    return 0;
}

std::int32_t StandbySerial::sio_close(std::int32_t port)
{
    if (!isNetwork(port))
        return m_local.sio_close(port);
    const auto o = m_open.find(port);
    if (o == m_open.end())
        return 0;
    std::unique_ptr<NetworkSerial> line = std::move(o->second);
    m_open.erase(o);
    // The entry exists: m_open is filled by sio_open, and only for ports found in m_lines.
    const auto l = m_lines.find(port);
    Standby& standby = *l->second;
    // A loss that no call has noticed yet is found by the read in the next sio_open.
    const bool lost = line->isLost(port);
    if (lost)
        line.reset();
    std::lock_guard lock(standby.mutex);
    // A line still up stands by again with wanted left false, so closing and reopening needs no
    // new connection.
    if (lost)
        standby.wanted = true;
    else
        standby.standing = std::move(line);
    standby.wake.notify_all();
    return 0;
}

std::int32_t StandbySerial::sio_ioctl(std::int32_t port, std::int32_t baudCode, std::int32_t mode)
{
    if (!isNetwork(port))
        return m_local.sio_ioctl(port, baudCode, mode);
    SerialLayer* l = openLine(port);
    // The window alone holds an open line, so this and the calls below use it without the mutex;
    // one merely standing by is not reached, and the answer is ErrBadPort.
    return l ? l->sio_ioctl(port, baudCode, mode) : TermiosSerial::ErrBadPort;
}

std::int32_t StandbySerial::sio_flowctrl(std::int32_t port, std::int32_t mode)
{
    if (!isNetwork(port))
        return m_local.sio_flowctrl(port, mode);
    SerialLayer* l = openLine(port);
    return l ? l->sio_flowctrl(port, mode) : TermiosSerial::ErrBadPort;
}

std::int32_t StandbySerial::sio_DTR(std::int32_t port, std::int32_t mode)
{
    if (!isNetwork(port))
        return m_local.sio_DTR(port, mode);
    SerialLayer* l = openLine(port);
    return l ? l->sio_DTR(port, mode) : TermiosSerial::ErrBadPort;
}

std::int32_t StandbySerial::sio_RTS(std::int32_t port, std::int32_t mode)
{
    if (!isNetwork(port))
        return m_local.sio_RTS(port, mode);
    SerialLayer* l = openLine(port);
    return l ? l->sio_RTS(port, mode) : TermiosSerial::ErrBadPort;
}

std::int32_t StandbySerial::sio_getbaud(std::int32_t port)
{
    if (!isNetwork(port))
        return m_local.sio_getbaud(port);
    SerialLayer* l = openLine(port);
    return l ? l->sio_getbaud(port) : TermiosSerial::ErrBadPort;
}

std::int32_t StandbySerial::sio_SetWriteTimeouts(std::int32_t port, std::uint32_t totalTimeoutMs)
{
    if (!isNetwork(port))
        return m_local.sio_SetWriteTimeouts(port, totalTimeoutMs);
    SerialLayer* l = openLine(port);
    return l ? l->sio_SetWriteTimeouts(port, totalTimeoutMs) : TermiosSerial::ErrBadPort;
}

std::int32_t StandbySerial::sio_GetWriteTimeouts(std::int32_t port, std::uint32_t& totalTimeoutMs)
{
    if (!isNetwork(port))
        return m_local.sio_GetWriteTimeouts(port, totalTimeoutMs);
    SerialLayer* l = openLine(port);
    return l ? l->sio_GetWriteTimeouts(port, totalTimeoutMs) : TermiosSerial::ErrBadPort;
}

std::int32_t StandbySerial::sio_read(std::int32_t port, std::uint8_t* buf, std::int32_t len)
{
    if (!isNetwork(port))
        return m_local.sio_read(port, buf, len);
    SerialLayer* l = openLine(port);
    return l ? l->sio_read(port, buf, len) : TermiosSerial::ErrBadPort;
}

std::int32_t StandbySerial::sio_write(std::int32_t port, const std::uint8_t* buf, std::int32_t len)
{
    if (!isNetwork(port))
        return m_local.sio_write(port, buf, len);
    SerialLayer* l = openLine(port);
    return l ? l->sio_write(port, buf, len) : TermiosSerial::ErrBadPort;
}

std::int32_t StandbySerial::purge(std::int32_t port)
{
    if (!isNetwork(port))
        return m_local.purge(port);
    SerialLayer* l = openLine(port);
    return l ? l->purge(port) : TermiosSerial::ErrBadPort;
}

SerialLayer::InputState StandbySerial::inputState(std::int32_t port)
{
    if (!isNetwork(port))
        return m_local.inputState(port);
    SerialLayer* l = openLine(port);
    // waiting is false here on purpose: a default InputState claims input, and a poll timer would
    // then take every tick for a closed port.
    return l ? l->inputState(port) : InputState { false, -1 };
}

bool StandbySerial::waitForInput(std::int32_t port, std::int32_t timeoutMs)
{
    if (!isNetwork(port))
        return m_local.waitForInput(port, timeoutMs);
    SerialLayer* l = openLine(port);
    // Without an open line this gives false at once and does not sit out the timeout.
    return l && l->waitForInput(port, timeoutMs);
}

bool StandbySerial::carriesLineSettings(std::int32_t port)
{
    if (!isNetwork(port))
        return m_local.carriesLineSettings(port);
    // Answered from the URL, so it holds before the port is opened; a network port with no worker,
    // such as Modbus TCP, gives false.
    const auto url = lineOf(port);
    return url && url->carriesLineSettings();
}

} // namespace vt58::comm
