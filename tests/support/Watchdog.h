#pragma once
// Measures the longest time the Qt event loop went without running its timers.

#include "CpuWait.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace vt58::test {

// Ticks every 10 ms; the longest gap between two ticks, less the interval and less the time the
// thread waited for a processor meanwhile (other work on a loaded machine), is the longest time
// the event loop was held.
class Watchdog {
public:
    static constexpr int IntervalMs = 10;
    Watchdog()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(IntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_lastWaited = waitedForCpuMs();
        m_worst = 0;
        m_timer.start();
    }
    // For the test's own blocking waits (on the simulator's answers): not the window's time.
    void pause() { m_timer.stop(); }
    void resume()
    {
        m_last = m_clock.elapsed();
        m_lastWaited = waitedForCpuMs();
        m_timer.start();
    }
    qint64 worstBlockMs()
    {
        tick();
        return std::max<qint64>(0, m_worst - IntervalMs);
    }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        const double waited = waitedForCpuMs();
        m_worst = std::max(m_worst, now - m_last - qint64(waited - m_lastWaited));
        m_last = now;
        m_lastWaited = waited;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_lastWaited = 0;
    qint64 m_worst = 0;
};

// The longest the window may hold its event loop. Code built with the address sanitizer runs
// several times slower, and on a loaded machine it gets more room; the plain build holds 100 ms.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 MaxBlockMs = 250;
#else
constexpr qint64 MaxBlockMs = 100;
#endif

} // namespace vt58::test
