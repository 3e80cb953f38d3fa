/*
 * Runs timers and scheduled actions against a virtual time that moves only when advance is called.
 * A timer joins the clock when built and leaves it when destroyed, so the clock must outlive its
 * timers. advance takes the earliest entry due from timers and actions and sets the time to it
 * before running it. processEvents delivers what is already due and leaves the time alone.
 */
#include "FakeClock.h"

#include <algorithm>

namespace vt58::test {

FakeTimer::FakeTimer(FakeClock& clock)
    : m_clock(clock)
{
    m_clock.add(this);
}

FakeTimer::~FakeTimer()
{
    markReleased();
    m_clock.remove(this);
}

void FakeTimer::setInterval(int ms)
{
    m_interval = ms;
    if (m_enabled) {
        // A running timer starts a full new interval from now, and its fresh order number puts it
        // behind timers already armed for the same moment.
        m_due = m_clock.now() + std::max(ms, 1);
        m_order = m_clock.nextOrder();
    }
}

void FakeTimer::setEnabled(bool on)
{
    if (on != m_enabled)
        resetSleep();
    if (on && !m_enabled) {
        m_due = m_clock.now() + std::max(m_interval, 1);
        m_order = m_clock.nextOrder();
    }
    m_enabled = on;
}

void FakeTimer::fire()
{
    // The next due time counts from the last one, not from now, so a late tick keeps the grid:
    // interval 100, due at 100, delivered at 130, next due at 200. Re-arming comes before
    // delivery, so a handler that changes or stops the timer has the last word.
    m_due += std::max(m_interval, 1);
    m_order = m_clock.nextOrder();
    ++m_ticks;
    // A skipped grid point still counts in m_ticks and still re-arms.
    if (asleep() && m_clock.m_ready && (m_watch < 0 || !m_clock.m_ready(m_watch)))
        return;
    deliverTick();
}

FakeClock::~FakeClock() = default;

std::int32_t FakeClock::GetTickCount()
{
    // The sum is cut to 32 bits and wraps: 2147483647 plus 1 ms reads as -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(m_startTick + m_now));
}

std::unique_ptr<host::Timer> FakeClock::createTimer()
{
    return std::make_unique<FakeTimer>(*this);
}

void FakeClock::remove(FakeTimer* t)
{
    std::erase(m_timers, t);
}

void FakeClock::at(std::int64_t t, std::function<void()> fn)
{
    m_actions.emplace(std::max(t, m_now), std::move(fn));
}

bool FakeClock::runNextDue(std::int64_t limit)
{
    FakeTimer* next = nullptr;
    for (FakeTimer* t : m_timers)
        if (t->m_enabled && t->m_due <= limit
            && (!next || t->m_due < next->m_due || (t->m_due == next->m_due && t->m_order < next->m_order)))
            next = t;
    auto action = m_actions.begin();
    // An action runs before a timer due at the same moment.
    const bool actionFirst
        = action != m_actions.end() && action->first <= limit && (!next || action->first <= next->m_due);
    if (actionFirst) {
        m_now = std::max(m_now, action->first);
        // The entry leaves the map before it runs, because fn may schedule or run other actions.
        auto fn = std::move(action->second);
        m_actions.erase(action);
        fn();
        return true;
    }
    if (!next)
        return false;
    m_now = std::max(m_now, next->m_due);
    next->fire();
    return true;
}

void FakeClock::advance(std::int64_t ms)
{
    const std::int64_t target = m_now + ms;
    while (runNextDue(target)) { }
    m_now = target;
}

bool FakeClock::advanceUntil(const std::function<bool()>& pred, std::int64_t limitMs, std::int64_t stepMs)
{
    const std::int64_t end = m_now + limitMs;
    // The last step is cut to fit: limit 10 with step 4 advances 4, 4, 2.
    while (!pred() && m_now < end)
        advance(std::min(stepMs, end - m_now));
    return pred();
}

void FakeClock::processEvents()
{
    ++m_pumpCalls;
    // Taking the list first means an action queued by one of these waits for the next call.
    auto actions = std::move(m_pumpActions);
    m_pumpActions.clear();
    for (auto& fn : actions)
        fn();
    // Deliver what is due now, each timer at most once; a timer whose tick is being
    // handled further up is skipped by the timer itself.
    std::vector<FakeTimer*> due;
    for (FakeTimer* t : m_timers)
        if (t->m_enabled && t->m_due <= m_now)
            due.push_back(t);
    std::sort(due.begin(), due.end(),
        [](auto* a, auto* b) { return a->m_due != b->m_due ? a->m_due < b->m_due : a->m_order < b->m_order; });
    // An earlier handler may have destroyed, stopped or re-armed a timer in the list, so each is
    // looked up again before it is touched.
    for (FakeTimer* t : due)
        if (std::find(m_timers.begin(), m_timers.end(), t) != m_timers.end() && t->m_enabled && t->m_due <= m_now)
            t->fire();
    while (!m_actions.empty() && m_actions.begin()->first <= m_now) {
        auto fn = std::move(m_actions.begin()->second);
        m_actions.erase(m_actions.begin());
        fn();
    }
}

} // namespace vt58::test
