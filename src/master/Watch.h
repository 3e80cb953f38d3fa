#pragma once
// A watch of the modules on one port: each read in turn at the slots of an interval, one sample
// per module and slot, through silent modules and an adapter that goes away and comes back.

#include "master/Reopen.h"
#include "master/Session.h"
#include "record/Sample.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vt58::master {

class Watch {
public:
    struct Plan {
        std::vector<int> addresses { 1 };
        int intervalMs = 1000;
        // Rounds of every address; 0 for no end but a stop.
        long rounds = 0;
    };
    // Waits ms, or less when the user asks to stop; false then.
    using Pause = std::function<bool(int ms)>;
    using Now = std::function<record::WallTime()>;
    // Hears each sample once, as it is taken; a failure (a log that cannot be written) ends the
    // watch after that sample.
    using Sink = std::function<std::optional<Failure>(const record::Sample&)>;

    // Hears that another module answers at an address: the ID it had and the one it has now.
    using NewModule = std::function<void(int address, std::uint32_t was, std::uint32_t now)>;

    // How often a lost local port is opened again while it stays away (a network line: ReopenDelay).
    static constexpr int ReopenMs = ReopenDelay::LocalMs;
    // A module may be swapped for another without a miss: its ID is read again at least this often.
    static constexpr int IdRecheckMs = 10000;

    Watch(Bus& bus, const Target& target, Plan plan, Pause pause, Now now);

    // The first open: a port that does not open at the start ends the watch before it begins.
    std::optional<Failure> open();
    // Until the plan's rounds or a stop (nothing), or a sink's failure.
    std::optional<Failure> run(const Sink& sink);
    void onNewModule(NewModule hear) { m_newModule = std::move(hear); }

    long samples() const { return m_samples; }
    long answered() const { return m_answered; }
    const Link::Stats& stats() { return m_session.link().stats(); }
    // The link of the samples, for exchanges of others between them.
    Link& link() { return m_session.link(); }
    const std::string& portName() const { return m_session.portName(); }
    std::string describeLine() const { return m_session.describeLine(); }

private:
    std::int32_t elapsed() const;
    bool stopped() const;
    // One module's sample; nothing when the user stopped it midway.
    std::optional<record::Sample> take(int address);
    void lose(const Failure& why);
    // "port lost", or "connection lost" on a network line.
    const char* lostStatus() const;
    void reopen();
    // Waits until the tick `due`, opening a lost port again meanwhile; false on a stop.
    bool waitUntil(std::int32_t due);

    Bus& m_bus;
    Session m_session;
    Plan m_plan;
    Pause m_pause;
    Now m_now;
    std::int32_t m_start = 0;
    // While the port is away: why, and when to try it again.
    std::optional<Failure> m_lost;
    std::int32_t m_nextReopen = 0;
    ReopenDelay m_reopenDelay;
    // The module's ID at each address: read when a module first answers, again after any miss,
    // after the port comes back, and every IdRecheckMs; a sample carries the last one read.
    struct Identity {
        std::uint32_t id = 0;
        std::int32_t readAt = 0;
        bool recheck = false;
    };
    std::map<int, Identity> m_ids;
    NewModule m_newModule;
    long m_samples = 0;
    long m_answered = 0;
};

} // namespace vt58::master
