#pragma once
// The polling of a trend: each module's three temperatures in turn within each interval, a
// sample for every module and slot whatever happens (an open sensor, no answer, a lost port),
// and the same port path reopened every second while it is gone.

#include "comm/NetworkSerial.h"
#include "comm/TermiosSerial.h"
#include "diag/PortHolders.h"
#include "master/Reopen.h"
#include "master/Session.h"
#include "record/Sample.h"

#include <functional>
#include <string>
#include <vector>

namespace vt58::trend {

// What happened to the line, for the user.
enum class LineEvent {
    Opened, // the port opened at the start
    CannotOpen, // the port does not open (missing, busy, no permission): the text says why
    Lost, // the port hung up while polling
    Back, // the port opened again after it was lost or did not open
};

// Why the port is not there, in parts, so that the window says it in its own language; text
// says it all in a line for a log.
struct LineNote {
    std::string text;
    std::string port; // "COM1" or the path polled
    comm::TermiosSerial::Cause cause
        = comm::TermiosSerial::Cause::None; // None: hung up, or would not take the line settings
    int error = 0;
    std::vector<diag::PortHolder> holders;
    // A network line: why it does not connect (None: its server closed the connection).
    bool networkLine = false;
    comm::NetworkSerial::Cause network = comm::NetworkSerial::Cause::None;
    std::string host;
    int timeoutMs = 0;
};

struct PollPlan {
    master::Target target; // port, line settings, timeout and retries; the address is unused
    std::vector<int> addresses;
    int intervalMs = 1000;
};

class Poller {
public:
    struct Hooks {
        // The wall-clock time of a sample.
        std::function<record::WallTime()> now = record::wallTimeNow;
        // Waits ms; false when the polling is to stop.
        std::function<bool(int ms)> pause;
        // Every sample, on the polling thread, as it is taken.
        std::function<void(const record::Sample&)> sample;
        // The port opened, was lost or is back, and how.
        std::function<void(LineEvent, const LineNote&)> note;
        // Where the holders of a busy port are looked up.
        diag::SystemDirs dirs;
    };

    // A lost local port is tried again this often (a network line: master::ReopenDelay).
    static constexpr int ReopenMs = master::ReopenDelay::LocalMs;

    Poller(master::Bus& bus, PollPlan plan, Hooks hooks);
    // Until hooks.pause says stop, or the bus's stop flag ends a wait.
    void run();

private:
    bool tryOpen();
    // One sample of the module at address; false when asked to stop.
    bool poll(int address, record::Sample& sample);
    std::vector<diag::PortHolder> holders();
    LineNote noteOf(std::string text) const;
    // Why the port did not open, in parts, beside the session's message.
    LineNote failureNote(const std::string& message);
    bool stopping() const;
    const char* lostStatus() const;

    master::Bus& m_bus;
    PollPlan m_plan;
    Hooks m_hooks;
    master::Session m_session;
    bool m_open = false;
    bool m_everOpen = false;
    bool m_lostNoted = false;
    std::string m_lostReason;
    master::ReopenDelay m_reopenDelay;
    int m_reopenMs = ReopenMs; // the wait before the next try while the port is away
    bool m_justLost = false;
    std::vector<std::optional<std::uint32_t>> m_ids; // per address, read once per opening
};

} // namespace vt58::trend
