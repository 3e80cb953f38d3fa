#include "master/Link.h"

#include "comm/Global.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vt58::master {

namespace {
// After a timeout, the wait for a whole timeout of silence gives up after this many timeouts.
constexpr int LateQuietBound = 3;
} // namespace

Link::Link(comm::SerialLayer& sio, host::Clock& clock)
    : m_sio(sio)
    , m_clock(clock)
{
}

Link::~Link()
{
    close();
}

std::int32_t Link::open(std::int32_t port, const PortSettings& line)
{
    close();
    if (const std::int32_t r = m_sio.sio_open(port); r != 0) {
        m_sio.sio_close(port);
        return r;
    }
    m_port = port;
    m_open = true;
    if (const std::int32_t r = setLine(line); r != 0) {
        close();
        return r;
    }
    if (const std::int32_t r = m_sio.sio_flowctrl(port, 0); r != 0) {
        close();
        return r;
    }
    // Both on, as the window leaves them: some adapters power their transceiver from them.
    m_sio.sio_DTR(port, 1);
    m_sio.sio_RTS(port, 1);
    return 0;
}

std::int32_t Link::setLine(const PortSettings& line)
{
    const std::int16_t code = comm::BaudToCode(line.bitsPerSecond);
    if (code < 0)
        return ErrUnsupportedRate;
    const int parity = line.parityCode == 1 ? comm::P_ODD : line.parityCode == 2 ? comm::P_EVEN : comm::P_NONE;
    const int stop = line.stopBits >= 2 ? comm::STOP_2 : comm::STOP_1;
    if (const std::int32_t r = m_sio.sio_ioctl(m_port, code, comm::BIT_8 | stop | parity); r != 0)
        return r;
    // A late reply at the old rate is garbage at a new one, which no CRC passes: a sweep over
    // the rates keeps its pace.
    if (line.bitsPerSecond != m_line.bitsPerSecond)
        m_unanswered.clear();
    m_line = line;
    return 0;
}

void Link::close()
{
    if (m_open)
        m_sio.sio_close(m_port);
    m_open = false;
    m_inputSeen = false;
    m_unanswered.clear();
}

std::int32_t Link::elapsedSince(std::int32_t tick)
{
    // The tick counter wraps; the difference of two readings does not.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(m_clock.GetTickCount()) - static_cast<std::uint32_t>(tick));
}

long Link::dropStale()
{
    std::array<std::uint8_t, 512> buf;
    long dropped = 0;
    for (std::int32_t n; (n = m_sio.sio_read(m_port, buf.data(), static_cast<std::int32_t>(buf.size()))) > 0;)
        dropped += n;
    if (dropped) {
        m_inputSeen = true;
        m_lastInput = m_clock.GetTickCount();
    }
    return dropped;
}

bool Link::waitForQuiet(int quietMs, int boundMs, Result& res)
{
    const std::int32_t start = m_clock.GetTickCount();
    res.noiseBytes += dropStale();
    while (m_inputSeen && !stopped()) {
        const int quiet = elapsedSince(m_lastInput);
        if (quiet >= quietMs)
            return true;
        const int left = boundMs - elapsedSince(start);
        if (left <= 0) {
            res.neverQuiet = true;
            res.noiseMs = elapsedSince(start);
            return false;
        }
        if (m_sio.waitForInput(m_port, std::min(quietMs - quiet, left)))
            res.noiseBytes += dropStale();
    }
    return true;
}

void Link::noteUnanswered(const codec::Request& request)
{
    const Shape shape { request.address, request.function, request.anyAddress };
    const bool known = std::any_of(m_unanswered.begin(), m_unanswered.end(), [&](const Shape& s) {
        return s.address == shape.address && s.function == shape.function && s.anyAddress == shape.anyAddress;
    });
    if (!known)
        m_unanswered.push_back(shape);
    // The silence that tells a late reply will not come counts from the timeout.
    m_inputSeen = true;
    m_lastInput = m_clock.GetTickCount();
}

bool Link::lateReplyCouldMatch(const codec::Request& request) const
{
    // An exception reply has its own length: address and function are all it shares.
    return std::any_of(m_unanswered.begin(), m_unanswered.end(), [&](const Shape& s) {
        return s.function == request.function && (s.address == request.address || s.anyAddress || request.anyAddress);
    });
}

Link::Result Link::exchange(const codec::Request& request, int timeoutMs)
{
    Result res;
    res.attempts = 1;
    if (!m_open) {
        res.status = Status::PortLost;
        return res;
    }
    if (timeoutMs <= 0)
        timeoutMs = defaultTimeoutMs(request.frame.size(), request.replyLength(), m_line);
    // A frame complete but for its CRC is given this long to turn out a stray prefix of the reply.
    const int gapMs = std::max(5, static_cast<int>(std::ceil(wireMs(4, m_line))));

    // RTU frames are apart by 3.5 characters of silence (1.75 ms above 19200 bit/s). After a
    // timeout, a reply that could pass for this request's waits for a whole timeout of silence.
    const int silenceMs = m_line.bitsPerSecond > 19200 ? 2 : static_cast<int>(std::ceil(wireMs(1, m_line) * 3.5));
    if (lateReplyCouldMatch(request)) {
        if (!waitForQuiet(timeoutMs, LateQuietBound * timeoutMs, res))
            return res;
        m_unanswered.clear();
    } else if (!waitForQuiet(silenceMs, timeoutMs, res)) {
        return res;
    }
    const auto size = static_cast<std::int32_t>(request.frame.size());
    const std::int32_t start = m_clock.GetTickCount();
    const std::int32_t written = m_sio.sio_write(m_port, request.frame.data(), size);
    ++m_stats.sent;
    if (written != size) {
        res.status = Status::PortLost;
        return res;
    }
    std::array<std::uint8_t, 512> buf;
    for (;;) {
        const std::int32_t got = m_sio.sio_read(m_port, buf.data(), static_cast<std::int32_t>(buf.size()));
        if (got < 0) {
            res.status = Status::PortLost;
            return res;
        }
        res.received.insert(res.received.end(), buf.begin(), buf.begin() + got);
        if (got > 0) {
            m_inputSeen = true;
            m_lastInput = m_clock.GetTickCount();
            const codec::Match m = matchReply(request, res.received);
            if (m.kind != codec::Match::None) {
                ++m_stats.answered;
                res.elapsedMs = elapsedSince(start);
                res.reply = m.frame;
                res.status = m.kind == codec::Match::Reply ? Status::Answered : Status::Exception;
                res.exceptionCode = m.exceptionCode;
                return res;
            }
            if (m.corrupt && !m.pending) {
                const int left = timeoutMs - elapsedSince(start);
                if (!m_sio.waitForInput(m_port, std::clamp(left, 0, gapMs))) {
                    res.status = Status::BadCrc;
                    res.elapsedMs = elapsedSince(start);
                    return res;
                }
                continue;
            }
        }
        const int left = timeoutMs - elapsedSince(start);
        if (left <= 0)
            break;
        if (stopped()) {
            res.status = Status::Interrupted;
            noteUnanswered(request);
            return res;
        }
        m_sio.waitForInput(m_port, left);
    }
    res.elapsedMs = elapsedSince(start);
    res.status = codec::matchReply(request, res.received).corrupt ? Status::BadCrc : Status::Silent;
    // A reply with a wrong CRC came in time; after silence the reply may still be on its way.
    if (res.status == Status::Silent)
        noteUnanswered(request);
    return res;
}

Link::Result Link::transact(const codec::Request& request, int timeoutMs, int retries)
{
    Result res;
    res.status = Status::Interrupted;
    bool silentBefore = false;
    for (int attempt = 0; attempt <= retries && !stopped(); ++attempt) {
        const std::int32_t sentAt = m_clock.GetTickCount();
        res = exchange(request, timeoutMs);
        if (res.neverQuiet)
            break;
        if (m_trace) {
            m_trace(true, request.frame, sentAt);
            if (!res.received.empty())
                m_trace(false, res.received, sentAt + res.elapsedMs);
        }
        res.attempts = attempt + 1;
        if (res.status != Status::Silent && res.status != Status::BadCrc)
            break;
        silentBefore = silentBefore || res.status == Status::Silent;
    }
    // A quiet line is no proof that a late reply will not come (a stalled module answers all it
    // heard at once): a retry's answer may be an earlier attempt's, with the retry's own reply
    // still on its way. Only then: a doubt renewed at every answer would slow every later request.
    if (silentBefore && (res.status == Status::Answered || res.status == Status::Exception))
        noteUnanswered(request);
    return res;
}

} // namespace vt58::master
