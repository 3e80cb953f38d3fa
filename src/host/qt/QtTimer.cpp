#include "host/qt/QtTimer.h"

#include <cstdint>
#include <cstdio>
#include <sys/timerfd.h>
#include <unistd.h>

namespace vt58::host::qt {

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
    itimerspec spec {};
    if (on) {
        // A zero interval would disarm the timerfd; 1 ns ticks at every turn of the loop, as QTimer(0).
        const long ns = m_interval > 0 ? 0 : 1;
        spec.it_interval = { m_interval / 1000, (m_interval % 1000) * 1000000L + ns };
        spec.it_value = spec.it_interval;
    }
    // Setting the timer also clears the expirations not yet read.
    timerfd_settime(m_fd, 0, &spec, nullptr);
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
