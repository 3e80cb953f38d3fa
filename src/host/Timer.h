#pragma once
// An interval timer of the desktop: the owner's handler runs first on each tick,
// then the other subscribers in the order in which they subscribed.

#include "host/Event.h"

#include <functional>
#include <memory>

namespace vt58::host {

// What the next tick of a timer would find: work, or nothing until input comes on a descriptor.
struct TickNeed {
    bool work = true;
    // With no work: the descriptor whose input (readable or hung up) brings work; -1 for none.
    int descriptor = -1;
};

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

    // Lets the timer leave out ticks that would do nothing, so that a quiet line costs no
    // wake-ups. need is asked before each tick; while it finds no work the timer takes no tick
    // and sleeps, until input comes on the descriptor it names or needChanged() is called;
    // then it takes the next tick on its grid (of the enabling), or the overdue one at once.
    // The ticks that are taken fall where they fall without it. Empty: every tick is taken.
    void setTickNeed(std::function<TickNeed()> need)
    {
        m_need = std::move(need);
        needChanged();
    }
    // Work came other than through the descriptor (bytes taken outside a tick, the port
    // closed): a sleeping timer ticks again from its next grid point.
    void needChanged()
    {
        if (!m_asleep)
            return;
        m_asleep = false;
        wake();
    }
    bool asleep() const { return m_asleep; }

    Event<> Tick;

protected:
    // Stop waking for ticks until input comes on descriptor (none: -1); the implementation
    // calls needChanged() then. A timer that cannot sleep keeps ticking and asks need each time.
    virtual void sleep(int descriptor) { (void)descriptor; }
    // Tick again from the next point of the grid.
    virtual void wake() { }
    // For implementations, when the timer is enabled or disabled: no longer asleep.
    void resetSleep() { m_asleep = false; }

    // Called by the implementation when the interval has run out. A tick that
    // falls due while one of this timer's ticks is being handled is not delivered.
    void deliverTick()
    {
        if (m_inTick)
            return;
        if (m_need) {
            const TickNeed need = m_need();
            if (!need.work) {
                if (!m_asleep) {
                    m_asleep = true;
                    sleep(need.descriptor);
                }
                return;
            }
            m_asleep = false;
        }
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
    std::function<TickNeed()> m_need;
    bool m_asleep = false;
    bool m_inTick = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    virtual std::unique_ptr<Timer> createTimer() = 0;
};

} // namespace vt58::host
