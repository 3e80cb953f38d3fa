#include "master/Link.h"

#include "comm/Global.h"
#include "device/Registers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace vt58::master {

namespace {
// Requests awaited at once beyond this many: the oldest are forgotten.
constexpr std::size_t MaxPending = 256;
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
    if (const std::int32_t r = applyLine(line); r != 0) {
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
    const bool changed = !(line == m_line);
    if (const std::int32_t r = applyLine(line); r != 0)
        return r;
    // What the line holds went or came at the old settings: garbage at the new ones, both ways.
    if (changed)
        m_sio.purge(m_port);
    return 0;
}

std::int32_t Link::applyLine(const PortSettings& line)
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
        m_pending.clear();
    m_line = line;
    return 0;
}

void Link::close()
{
    if (m_open)
        m_sio.sio_close(m_port);
    m_open = false;
    m_inputSeen = false;
    m_pending.clear();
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

bool Link::reachedBy(const Pending& p, const codec::Request& request)
{
    return p.request.address == request.address || p.request.anyAddress || request.anyAddress;
}

bool Link::couldAnswer(const Pending& p, const codec::Request& request)
{
    // A read's reply shows its length, a write's the register it names.
    if (!reachedBy(p, request) || p.request.function != request.function)
        return false;
    return request.function == codec::function::ReadHolding ? p.request.count == request.count
                                                            : p.request.reg == request.reg;
}

bool Link::couldRefuse(const Pending& p, const codec::Request& request)
{
    // An exception reply has its own length: address and function are all it shares.
    return reachedBy(p, request) && p.mayRefuse && p.request.function == request.function;
}

bool Link::copyOf(const Pending& p, const codec::Request& request)
{
    return p.request.frame == request.frame;
}

void Link::unanswered(const codec::Request& request, bool mayRefuse)
{
    const auto same
        = std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending& p) { return copyOf(p, request); });
    const unsigned sent = ++m_sent;
    if (same != m_pending.end()) {
        if (same->sends.size() >= MaxPending)
            same->sends.pop_front();
        same->sends.push_back(sent);
        return;
    }
    if (m_pending.size() >= MaxPending)
        m_pending.erase(m_pending.begin());
    m_pending.push_back({ request, mayRefuse, { sent } });
}

void Link::answered(const codec::Request& request, bool exception)
{
    const bool otherCould = std::any_of(m_pending.begin(), m_pending.end(), [&](const Pending& p) {
        return !copyOf(p, request) && (exception ? couldRefuse(p, request) : couldAnswer(p, request));
    });
    if (otherCould) {
        unanswered(request, true);
        return;
    }
    // The reply may be to the oldest copy of it that went unanswered: what was sent before that
    // is done, what came after may still be answered.
    const auto copy
        = std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending& p) { return copyOf(p, request); });
    if (copy == m_pending.end()) {
        std::erase_if(m_pending, [&](const Pending& p) { return reachedBy(p, request); });
        return;
    }
    settleBefore(copy->sends.front(), request);
    // Taken as the reply to the oldest copy: this send's may come yet. The module answered it,
    // and its other copies get the same kind of reply.
    const auto same
        = std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending& p) { return copyOf(p, request); });
    same->sends.pop_front();
    same->mayRefuse = exception;
    unanswered(request, exception);
}

void Link::settleBefore(unsigned first, const codec::Request& request)
{
    std::erase_if(m_pending, [&](const Pending& p) { return reachedBy(p, request) && p.sends.back() < first; });
}

Link::Result Link::exchange(const codec::Request& request, int timeoutMs)
{
    m_unmatchedBytes = 0;
    int left = 0;
    Result res = send(request, timeoutMs, false, left);
    res.lateBytes = m_unmatchedBytes;
    return res;
}

Link::Result Link::send(const codec::Request& request, int timeoutMs, bool afterSilence, int& left)
{
    const bool lateCouldPass = std::any_of(m_pending.begin(), m_pending.end(),
        [&](const Pending& p) { return !copyOf(p, request) && (couldAnswer(p, request) || couldRefuse(p, request)); });
    if (!m_open || (!afterSilence && !lateCouldPass))
        return attempt(request, timeoutMs);
    Result sync;
    switch (resync(request, timeoutMs, left, sync)) {
    case Sync::Done:
        break;
    case Sync::Failed:
        return sync;
    case Sync::NoLength: {
        Result res = agreed(request, timeoutMs, left);
        res.syncs += sync.syncs;
        return res;
    }
    }
    Result res = attempt(request, timeoutMs);
    res.syncs = sync.syncs;
    return res;
}

Link::Sync Link::resync(const codec::Request& request, int timeoutMs, int& left, Result& res)
{
    // A length that no request in reach gives, nor this one: its reply cannot be a late one, and
    // a late reply to it cannot pass for this request's.
    const auto ownLength = [&]() -> std::optional<codec::Request> {
        for (std::uint16_t count = 1; count <= SyncCounts; ++count) {
            codec::Request s = codec::readRequest(request.address, device::ProbeRegister, count);
            s.anyAddress = request.anyAddress;
            const bool taken = (request.function == s.function && request.count == count)
                || std::any_of(m_pending.begin(), m_pending.end(), [&](const Pending& p) { return couldAnswer(p, s); });
            if (!taken)
                return s;
        }
        return std::nullopt;
    };
    std::optional<codec::Request> sync = ownLength();
    if (!sync)
        return Sync::NoLength;
    int syncs = 0;
    long heard = 0;
    while (syncs < SyncAttemptsBound) {
        // The first read stands for the attempt it precedes; the others that follow silence are
        // retries. Late replies heard mean the module is working through what it was sent, and
        // silence while it does is no sign of a missing module.
        if (syncs > 0 && heard == 0) {
            if (left == 0)
                break;
            --left;
        }
        res = attempt(*sync, timeoutMs, true);
        res.syncs = ++syncs;
        heard += static_cast<long>(res.received.size());
        switch (res.status) {
        case Status::Answered:
            return Sync::Done;
        case Status::Exception:
            // Refused here, or another request's refusal: no length of its own after all.
            return Sync::NoLength;
        case Status::PortLost:
        case Status::Interrupted:
            return Sync::Failed;
        case Status::Silent:
        case Status::BadCrc:
            break;
        }
        if (res.neverQuiet)
            return Sync::Failed;
        // A new length while one is left, so that the answer is surely to the last read sent;
        // then the same read again, whose answer may be to an earlier copy.
        if (auto next = ownLength())
            sync = next;
    }
    res.status = Status::Silent;
    res.unsynced = true;
    return Sync::Failed;
}

Link::Result Link::agreed(const codec::Request& request, int timeoutMs, int& left)
{
    // Late replies come before the request's own. With k sends unanswered that a late reply of
    // could pass for this one's, k + 1 alike in a row hold at least one of its own; the same
    // for refusals, with the sends that a late refusal of could pass.
    int answerable = 0;
    int refusable = 0;
    for (const Pending& p : m_pending) {
        if (copyOf(p, request))
            continue;
        const int sends = static_cast<int>(p.sends.size());
        answerable += couldAnswer(p, request) ? sends : 0;
        refusable += couldRefuse(p, request) ? sends : 0;
    }
    const int needed = answerable + 1;
    Result res;
    // Too many to outlast within the bound: the next answers settle them first.
    if (needed > SyncAttemptsBound) {
        res.status = Status::Silent;
        res.disagreed = true;
        return res;
    }
    // One of the replies alike is to a copy of it, sent from here on or pending before: what was
    // sent before the oldest of those is done.
    const auto pendingCopy
        = std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending& p) { return copyOf(p, request); });
    const unsigned settleFrom = pendingCopy != m_pending.end() ? pendingCopy->sends.front() : m_sent + 1;
    std::optional<codec::Bytes> before;
    int alike = 0;
    int frames = 0;
    bool heard = true;
    // The first frame stands for the attempt; one that follows a frame unanswered is a retry.
    // Replies that disagree end it within the bound.
    for (const int bound = 2 * needed + left; frames < bound; ++frames) {
        if (!heard) {
            if (left == 0)
                break;
            --left;
        }
        res = attempt(request, timeoutMs);
        res.attempts = frames + 1;
        if (res.status == Status::PortLost || res.status == Status::Interrupted || res.neverQuiet)
            return res;
        heard = res.status == Status::Answered || res.status == Status::Exception;
        if (!heard)
            continue;
        // A refusal is a reply as any other: the module's own when it is alike enough times.
        alike = before == res.reply ? alike + 1 : 1;
        before = res.reply;
        if (alike < (res.status == Status::Exception ? refusable + 1 : needed))
            continue;
        settleBefore(settleFrom, request);
        return res;
    }
    res.status = Status::Silent;
    res.attempts = frames;
    res.disagreed = before.has_value();
    return res;
}

Link::Result Link::attempt(const codec::Request& request, int timeoutMs, bool sync)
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

    // RTU frames are apart by 3.5 characters of silence (1.75 ms above 19200 bit/s); a line that
    // frames its messages itself needs none, though what came before is still dropped.
    const int silenceMs = m_sio.keepsFrames(m_port) ? 0
        : m_line.bitsPerSecond > 19200              ? 2
                                                    : static_cast<int>(std::ceil(wireMs(1, m_line) * 3.5));
    if (!waitForQuiet(silenceMs, timeoutMs, res))
        return res;
    const auto size = static_cast<std::int32_t>(request.frame.size());
    const std::int32_t start = m_clock.GetTickCount();
    const auto done = [&](Status status) {
        res.status = status;
        res.elapsedMs = elapsedSince(start);
        if (status == Status::Answered || status == Status::Exception)
            answered(request, status == Status::Exception);
        else if (status == Status::Silent || status == Status::Interrupted)
            unanswered(request, !sync);
        if (status == Status::Silent)
            m_unmatchedBytes += static_cast<long>(res.received.size());
        if (m_trace) {
            m_trace(true, request.frame, start);
            if (!res.received.empty())
                m_trace(false, res.received, start + res.elapsedMs);
        }
        return res;
    };
    const std::int32_t written = m_sio.sio_write(m_port, request.frame.data(), size);
    ++m_stats.sent;
    if (written != size)
        return done(Status::PortLost);
    std::array<std::uint8_t, 512> buf;
    for (;;) {
        const std::int32_t got = m_sio.sio_read(m_port, buf.data(), static_cast<std::int32_t>(buf.size()));
        if (got < 0)
            return done(Status::PortLost);
        res.received.insert(res.received.end(), buf.begin(), buf.begin() + got);
        if (got > 0) {
            m_inputSeen = true;
            m_lastInput = m_clock.GetTickCount();
            const codec::Match m = codec::matchReply(request, res.received);
            if (m.kind != codec::Match::None) {
                ++m_stats.answered;
                res.reply = m.frame;
                res.exceptionCode = m.exceptionCode;
                return done(m.kind == codec::Match::Reply ? Status::Answered : Status::Exception);
            }
            if (m.corrupt && !m.pending) {
                const int left = timeoutMs - elapsedSince(start);
                if (!m_sio.waitForInput(m_port, std::clamp(left, 0, gapMs)))
                    return done(Status::BadCrc);
                continue;
            }
        }
        const int left = timeoutMs - elapsedSince(start);
        if (left <= 0)
            break;
        if (stopped())
            return done(Status::Interrupted);
        m_sio.waitForInput(m_port, left);
    }
    // A reply with a wrong CRC came in time; after silence the reply may still be on its way.
    return done(codec::matchReply(request, res.received).corrupt ? Status::BadCrc : Status::Silent);
}

Link::Result Link::transact(const codec::Request& request, int timeoutMs, int retries)
{
    if (stopped()) {
        Result res;
        res.status = Status::Interrupted;
        return res;
    }
    m_unmatchedBytes = 0;
    int left = retries;
    Result res = send(request, timeoutMs, false, left);
    int attempts = res.unsynced ? 0 : res.attempts;
    int syncs = res.syncs;
    for (;;) {
        const bool again = res.status == Status::Silent || res.status == Status::BadCrc;
        if (!again || res.neverQuiet || res.unsynced || res.disagreed || left <= 0 || stopped())
            break;
        --left;
        // After silence the reply may still come, and with it the replies to requests before.
        res = send(request, timeoutMs, res.status == Status::Silent, left);
        // Not sent when the late replies were not off the line first.
        attempts += res.unsynced ? 0 : res.attempts;
        syncs += res.syncs;
    }
    res.attempts = attempts + syncs;
    res.syncs = syncs;
    res.lateBytes = m_unmatchedBytes;
    return res;
}

} // namespace vt58::master
