#pragma once
// An interval timer of the desktop: the owner's handler runs first on each tick,
// then the other subscribers in the order in which they subscribed.

#include "host/Event.h"

#include <functional>
#include <memory>

namespace vt58::host {

class Timer {
public:
    virtual ~Timer() = default;

    // Ticks come only while enabled, the first a full interval after enabling;
    // disabling and enabling again restarts the count.
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    virtual void setEnabled(bool on) = 0;
    virtual bool enabled() const = 0;

    void setOwnerHandler(std::function<void()> handler) { m_owner = std::move(handler); }

    Event<> Tick;

protected:
    // Called by the implementation when the interval has run out. A tick that
    // falls due while one of this timer's ticks is being handled is not delivered.
    void deliverTick()
    {
        if (m_inTick)
            return;
        std::shared_ptr<bool> alive = m_alive; // the timer may be released by a handler
        m_inTick = true;
        if (m_owner)
            m_owner();
        if (*alive)
            Tick();
        if (*alive)
            m_inTick = false;
    }

    // Implementations call this first in their destructor.
    void markReleased() { *m_alive = false; }

private:
    std::function<void()> m_owner;
    bool m_inTick = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    virtual std::unique_ptr<Timer> createTimer() = 0;
};

} // namespace vt58::host
