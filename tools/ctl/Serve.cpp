// serve: the line owned by this process and shared with network clients, opened again when
// it is lost; and the same listeners beside a watch, whose slots come first.

#include "Serve.h"
#include "Common.h"

#include "master/Reopen.h"

#include <cstdio>

namespace vt58::ctl {

// Turns the command-line options into a gateway configuration, then runs the gateway over one
// session's line until it is told to stop. The line is opened before the listeners start, so a
// port that cannot be opened ends the command before it prints a URL. After that, one loop
// alternates between serving on an open link and serving for a bounded turn between attempts to
// reopen a lost one.
Gateway::Config gatewayConfig(const Options& o)
{
    Gateway::Config config;
    config.listen = o.listen;
    config.maxClients = o.maxClients;
    config.idleTimeoutS = o.idleTimeoutS;
    config.allowWrites = o.allowWrites;
    config.timeoutMs = o.timeoutMs;
    config.retries = o.retriesOr(master::Target::DefaultRetries);
    return config;
}

std::string gatewaySummary(const Gateway& g)
{
    const Gateway::Stats& st = g.stats();
    char summary[200];
    // The share is busy time over the whole span: 1500 ms busy in 60000 ms prints 2.5 %. A span of
    // zero prints 0.0 instead of dividing by zero.
    std::snprintf(summary, sizeof summary,
        "%ld requests from %ld clients put on the line, %ld answered; line busy %.1f %%; the longest wait %ld "
        "exchanges",
        st.requests, st.clients, st.answered,
        st.spanMs ? 100.0 * static_cast<double>(st.busyMs) / static_cast<double>(st.spanMs) : 0.0, st.longestWait);
    return summary;
}

int runServe(const Options& o, Context& c)
{
    master::Session s(c, o);
    if (auto f = s.open())
        return fail(c, *f);
    Gateway gateway(c.clock, c.info, gatewayConfig(o));
    gateway.setStop(c.stop, c.stopFd);
    if (auto error = gateway.start())
        return fail(c, master::exitcode::PortFailed, *error);
    // The URLs on standard output, one a line, for a script that asked for port 0.
    for (const std::string& url : gateway.urls())
        c.out << url << "\n";
    // The loop below may run for a long time, so a script reading a pipe needs the URLs pushed out
    // now.
    c.out.flush();
    c.info << "vt58ctl: serving " << s.portName() << " (" << s.describeLine() << ")"
           << (o.allowWrites ? "; clients may write" : "; writes refused") << "\n";
    master::ReopenDelay delay;
    delay.setNetwork(s.isNetworkLine());
    master::Link& link = s.link();
    for (;;) {
        if (link.isOpen()) {
            const Gateway::End end = gateway.serve(link, -1);
            if (end == Gateway::End::Stopped)
                break;
            if (end == Gateway::End::LineLost)
                c.info << "vt58ctl: " << s.portName()
                       << " is lost: clients get exception 10 (gateway path unavailable) until it is back\n";
            // Whatever ended the turn, the link's state is looked at afresh to choose the next
            // one.
            continue;
        }
        // The gateway keeps running while the line is down, so the wait before the next attempt is
        // spent in serve() and a stop still ends it.
        if (gateway.serve(link, delay.next()) == Gateway::End::Stopped)
            break;
        // open() returns a failure or nothing, so an empty result means the line is open again.
        // The delay then starts over for the next loss.
        if (!s.open()) {
            delay.reset();
            c.info << "vt58ctl: " << s.portName() << " is back\n";
        }
    }
    c.info << "vt58ctl: " << gatewaySummary(gateway) << "\n";
    return master::exitcode::Done;
}

} // namespace vt58::ctl
