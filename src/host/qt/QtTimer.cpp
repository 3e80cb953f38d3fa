#include "host/qt/QtTimer.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace vt58::host::qt {

namespace {

constexpr std::int64_t LateInMsNs = 600000;
constexpr std::int64_t EarlyInMsNs = 50000;

} // namespace

QtTimer::QtTimer()
    : m_fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
    if (m_fd < 0) {
        std::perror("timerfd_create");
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { expired(); });
}

QtTimer::~QtTimer()
{
    markReleased();
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void QtTimer::setInterval(int ms)
{
    m_interval = ms < 0 ? 0 : ms;
    // As with a running QTimer, a new interval starts the count again.
    if (m_enabled)
        arm(true);
}

void QtTimer::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    arm(on);
}

void QtTimer::arm(bool on)
{
    if (m_fd < 0)
        return;
    itimerspec timing {};
    int flags = 0;
    if (on && m_interval == 0) {
        // A zero interval would disarm the timerfd; 1 ns ticks at every turn of the loop, as QTimer(0).
        timing.it_interval = { 0, 1 };
        timing.it_value = timing.it_interval;
    } else if (on) {
        timing.it_interval = { m_interval / 1000, (m_interval % 1000) * 1000000L };
        // The tick counter counts whole milliseconds. Ticks that fall late in one would be read
        // early in the next now and then, and two ticks 100 ms apart would read 101 ms apart;
        // such ticks move on to just after the counter's next step, less than half a ms later.
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::int64_t exact
            = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec + std::int64_t(m_interval) * 1000000;
        const std::int64_t intoMs = exact % 1000000;
        const std::int64_t first = intoMs > LateInMsNs ? exact - intoMs + 1000000 + EarlyInMsNs : exact;
        timing.it_value = { time_t(first / 1000000000), long(first % 1000000000) };
        flags = TFD_TIMER_ABSTIME;
    }
    // Setting the timer also clears the expirations not yet read.
    timerfd_settime(m_fd, flags, &timing, nullptr);
}

void QtTimer::expired()
{
    std::uint64_t expirations = 0;
    // Nothing to read: the timer was disabled or restarted after the loop saw it expire.
    if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations || !m_enabled)
        return;
    deliverTick();
}

} // namespace vt58::host::qt
