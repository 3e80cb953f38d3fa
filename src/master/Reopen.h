#pragma once
// How long a lost line waits before it is opened again while it stays away. A local port is
// tried at a steady pace (an adapter plugged back in is seen soon); a network line waits 0.5 s,
// then twice as long after each failed try up to 5 s, so that a server that is down or
// restarting is not hammered with connections.

#include <algorithm>

namespace vt58::master {

class ReopenDelay {
public:
    static constexpr int LocalMs = 1000;
    static constexpr int NetworkFirstMs = 500;
    static constexpr int NetworkMaxMs = 5000;

    // A local port's until the port has been looked up.
    void setNetwork(bool network) { m_network = network; }
    // The wait before the next try; each call counts a try that failed.
    int next()
    {
        if (!m_network)
            return LocalMs;
        const int delay = m_nextMs;
        m_nextMs = std::min(m_nextMs * 2, NetworkMaxMs);
        return delay;
    }
    // The line is back: the next loss starts from the first wait again.
    void reset() { m_nextMs = NetworkFirstMs; }

private:
    bool m_network = false;
    int m_nextMs = NetworkFirstMs;
};

} // namespace vt58::master
