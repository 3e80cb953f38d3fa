#pragma once
// A virtual clock that owns fake timers: advance(ms) delivers ticks and scheduled
// actions in time order, so a multi-second timeline runs in microseconds.

#include "host/Clock.h"
#include "host/EventPump.h"
#include "host/Timer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace vt58::test {

class FakeClock;

class FakeTimer : public host::Timer {
public:
    explicit FakeTimer(FakeClock& clock);
    ~FakeTimer() override;
    void setInterval(int ms) override;
    int interval() const override { return m_interval; }
    void setEnabled(bool on) override;
    bool enabled() const override { return m_enabled; }

    std::int64_t due() const { return m_due; }
    int ticks() const { return m_ticks; }

protected:
    void sleep(int descriptor) override { m_watch = descriptor; }

private:
    friend class FakeClock;
    void fire();
    int m_watch = -1;
    FakeClock& m_clock;
    int m_interval = 0;
    bool m_enabled = false;
    std::int64_t m_due = 0;
    std::uint64_t m_order = 0;
    int m_ticks = 0;
};

class FakeClock : public host::Clock, public host::EventPump, public host::TimerFactory {
public:
    // The tick counter reads startTick at virtual time 0, so a test can put it near a wrap.
    explicit FakeClock(std::int64_t startTick = 0)
        : m_startTick(startTick)
    {
    }
    ~FakeClock() override;

    std::int32_t GetTickCount() override;
    void processEvents() override;
    std::unique_ptr<host::Timer> createTimer() override;

    std::int64_t now() const { return m_now; }
    // Runs everything due up to now + ms, in time order; timers of equal due time in
    // the order in which they were armed.
    void advance(std::int64_t ms);
    // Advances until pred holds or limitMs have passed; returns pred().
    bool advanceUntil(const std::function<bool()>& pred, std::int64_t limitMs, std::int64_t stepMs = 1);
    // Runs fn at virtual time t (now or later).
    void at(std::int64_t t, std::function<void()> fn);
    void after(std::int64_t ms, std::function<void()> fn) { at(m_now + ms, std::move(fn)); }
    // Runs fn inside the next processEvents call, as operator input would.
    void onNextProcessEvents(std::function<void()> fn) { m_pumpActions.push_back(std::move(fn)); }
    // Tells whether input waits on a descriptor, for timers asleep on one, which then sleep as
    // the real ones do: through grid points until input comes or needChanged() is called.
    // Without it, a sleeping timer asks its need at every grid point.
    void watchDescriptorsWith(std::function<bool(int)> ready) { m_ready = std::move(ready); }
    int processEventsCalls() const { return m_pumpCalls; }

private:
    friend class FakeTimer;
    void add(FakeTimer* t) { m_timers.push_back(t); }
    void remove(FakeTimer* t);
    std::uint64_t nextOrder() { return ++m_order; }
    bool runNextDue(std::int64_t limit);

    std::int64_t m_startTick;
    std::int64_t m_now = 0;
    std::uint64_t m_order = 0;
    std::vector<FakeTimer*> m_timers;
    std::multimap<std::int64_t, std::function<void()>> m_actions;
    std::vector<std::function<void()>> m_pumpActions;
    std::function<bool(int)> m_ready;
    int m_pumpCalls = 0;
};

} // namespace vt58::test
