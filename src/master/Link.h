#pragma once
// One open serial port and the exchange of a request for its own reply: stale bytes dropped
// first, then a wait for the matching frame that ends when it is complete or the time is up.

#include "master/Frames.h"

#include "comm/SerialLayer.h"
#include "host/Clock.h"

#include <atomic>
#include <cstdint>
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
    std::int32_t setLine(const PortSettings& line);
    void close();
    bool isOpen() const { return m_open; }
    std::int32_t port() const { return m_port; }
    const PortSettings& line() const { return m_line; }

    // One request, one reply awaited for at most timeoutMs (0: the default for its size).
    Result exchange(const codec::Request& request, int timeoutMs = 0);
    // Up to 1 + retries attempts while the line stays silent or the CRC is wrong; none after
    // a line that never went quiet.
    Result transact(const codec::Request& request, int timeoutMs, int retries);

    // Hears every request as it is sent and what came back to it, with the clock's tick of each.
    using Trace = std::function<void(bool sent, const codec::Bytes& bytes, std::int32_t tick)>;
    void setTrace(Trace trace) { m_trace = std::move(trace); }

    const Stats& stats() const { return m_stats; }
    // Set from a signal handler: a wait in progress ends as Interrupted.
    void setStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }

private:
    bool stopped() const { return m_stop && m_stop->load(); }
    // The number of bytes that were waiting.
    long dropStale();
    // Until the line has been silent for quietMs, dropping what comes; false when it is not
    // within boundMs, with what came in res.
    bool waitForQuiet(int quietMs, int boundMs, Result& res);
    // What a request expects back, as far as a reply shows it.
    struct Shape {
        std::uint8_t address;
        std::uint8_t function;
        bool anyAddress;
    };
    bool lateReplyCouldMatch(const codec::Request& request) const;
    void noteUnanswered(const codec::Request& request);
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
    // Requests that timed out since the line was last quiet for a whole reply timeout: their
    // replies may still come.
    std::vector<Shape> m_unanswered;
};

} // namespace vt58::master
