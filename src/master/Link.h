#pragma once
// One open serial port and the exchange of a request for its own reply: stale bytes dropped
// first, then a wait for the matching frame that ends when it is complete or the time is up.
// A module answers its requests one at a time, in the order they came, however late: after a
// request went unanswered, a read whose reply no earlier request can give is repeated until it
// is answered, and every late reply has come before that answer.

#include "master/Frames.h"

#include "comm/SerialLayer.h"
#include "host/Clock.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace vt58::master {

class Link {
public:
    enum class Status {
        Answered,
        Exception,
        Silent, // nothing matching within the timeout
        BadCrc, // a frame of the reply's shape whose CRC is wrong
        PortLost, // the device hung up or refused the write
        Interrupted, // the user asked to stop (Ctrl+C)
    };
    struct Result {
        Status status = Status::Silent;
        codec::Bytes reply;
        std::uint8_t exceptionCode = 0;
        int elapsedMs = 0; // from the write to the reply's last byte
        int attempts = 0;
        // Everything that came back on the last attempt, for the echo test.
        codec::Bytes received;
        // Silent without a request sent: the line never went quiet before it. What came meanwhile.
        bool neverQuiet = false;
        long noiseBytes = 0;
        int noiseMs = 0;
        // Silent without the request sent: earlier requests may still be answered, and the read
        // that shows when they are done was not answered in its attempts.
        bool unsynced = false;
        // Silent: the request was answered twice with different replies (no read of a length of
        // its own was left to take the late replies off the line).
        bool disagreed = false;
        // Frames sent to take late replies off the line first.
        int syncs = 0;
        // Bytes that came in attempts left unanswered: late replies, or noise.
        long lateBytes = 0;
    };
    struct Stats {
        long sent = 0;
        long answered = 0;
        long lost() const { return sent - answered; }
    };

    // sio_ioctl's result when the rate has no baud code in the serial layer.
    static constexpr std::int32_t ErrUnsupportedRate = -100;

    Link(comm::SerialLayer& sio, host::Clock& clock);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // 0, or the serial layer's result of the step that failed (the port is then closed).
    std::int32_t open(std::int32_t port, const PortSettings& line);
    // New settings on the open port; on a change, what the line holds is purged.
    std::int32_t setLine(const PortSettings& line);
    void close();
    bool isOpen() const { return m_open; }
    std::int32_t port() const { return m_port; }
    const PortSettings& line() const { return m_line; }

    // One request, one reply awaited for at most timeoutMs (0: the default for its size).
    Result exchange(const codec::Request& request, int timeoutMs = 0);
    // Up to 1 + retries attempts while the line stays silent or the CRC is wrong; none after
    // a line that never went quiet. A request may take the late reply to an earlier copy of
    // itself, a retry's or a repeat's: it reads or writes the same registers.
    Result transact(const codec::Request& request, int timeoutMs, int retries);

    // The resynchronising read: registers from 0 up to this many, which every module answers
    // (the detection probe reads them), in as many lengths.
    static constexpr std::uint16_t SyncCounts = 5;
    // Sync reads for one request at the most, however many late replies they hear.
    static constexpr int SyncAttemptsBound = 8;

    // Hears every request as it is sent and what came back to it, with the clock's tick of each.
    using Trace = std::function<void(bool sent, const codec::Bytes& bytes, std::int32_t tick)>;
    void setTrace(Trace trace) { m_trace = std::move(trace); }

    const Stats& stats() const { return m_stats; }
    // Set from a signal handler: a wait in progress ends as Interrupted.
    void setStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }

private:
    // A request sent whose reply may still come.
    struct Pending {
        codec::Request request;
        // An exception reply may come: not for a request the module has answered normally, nor
        // for a resynchronising read, which every module answers.
        bool mayRefuse = true;
        // The numbers of its sends whose replies may still come, among all sends, in order.
        std::deque<unsigned> sends;
    };
    enum class Sync { Done, Failed, NoLength };

    bool stopped() const { return m_stop && m_stop->load(); }
    std::int32_t applyLine(const PortSettings& line);
    // The number of bytes that were waiting.
    long dropStale();
    // Until the line has been silent for quietMs, dropping what comes; false when it is not
    // within boundMs, with what came in res.
    bool waitForQuiet(int quietMs, int boundMs, Result& res);
    // The request once, after the resynchronisation it needs (always after a silent attempt);
    // each frame beyond the first that hears nothing takes one of the attempts left.
    Result send(const codec::Request& request, int timeoutMs, bool afterSilence, int& left);
    // One write and the wait for its reply, and what that tells of the requests before it.
    Result attempt(const codec::Request& request, int timeoutMs, bool sync = false);
    Sync resync(const codec::Request& request, int timeoutMs, int& left, Result& res);
    // Replies (or refusals) alike in a row, as many as make one of them its own, where no
    // resynchronising read is left; frames unanswered take the attempts left, as retries do.
    Result agreed(const codec::Request& request, int timeoutMs, int& left);
    // Whether a late reply to p could be taken for the request's reply, or its exception.
    static bool reachedBy(const Pending& p, const codec::Request& request);
    static bool couldAnswer(const Pending& p, const codec::Request& request);
    static bool couldRefuse(const Pending& p, const codec::Request& request);
    // A late reply to an earlier copy of a request may pass for its own: it holds the same registers.
    static bool copyOf(const Pending& p, const codec::Request& request);
    // A reply matched: the requests before it at its address are done, but an earlier copy of
    // the same request may have given it.
    void answered(const codec::Request& request, bool exception);
    void unanswered(const codec::Request& request, bool mayRefuse);
    // A reply to a copy of the request came, whose oldest send that may have given it is first:
    // what was sent in reach before that is done (the copy's own sends are none of them).
    void settleBefore(unsigned first, const codec::Request& request);
    std::int32_t elapsedSince(std::int32_t tick);

    comm::SerialLayer& m_sio;
    host::Clock& m_clock;
    std::int32_t m_port = 0;
    bool m_open = false;
    PortSettings m_line;
    Stats m_stats;
    const std::atomic<bool>* m_stop = nullptr;
    Trace m_trace;
    bool m_inputSeen = false;
    std::int32_t m_lastInput = 0; // tick of the last byte received
    std::vector<Pending> m_pending;
    unsigned m_sent = 0; // unanswered sends so far, to number them
    long m_unmatchedBytes = 0; // in the present exchange
};

} // namespace vt58::master
