#include "host/qt/QtTimer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace vt58::host::qt {

namespace {

constexpr std::int64_t LateInMsNs = 600000;
constexpr std::int64_t EarlyInMsNs = 50000;
// A wait of the event loop shorter than this ended at once: the loop was busy, not idle.
constexpr std::int64_t RealWaitNs = 200000;

std::int64_t monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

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
    QObject::disconnect(m_blocks);
    m_input.reset();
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
    resetSleep();
    watch(-1);
    arm(on);
}

void QtTimer::arm(bool on)
{
    if (m_fd < 0)
        return;
    itimerspec timing {};
    if (on && m_interval == 0) {
        // A zero interval would disarm the timerfd; 1 ns ticks at every turn of the loop, as QTimer(0).
        timing.it_interval = { 0, 1 };
        timing.it_value = timing.it_interval;
    } else if (on) {
        // The tick counter counts whole milliseconds. Ticks that fall late in one would be read
        // early in the next now and then, and two ticks 100 ms apart would read 101 ms apart;
        // such ticks move on to just after the counter's next step, less than half a ms later.
        const std::int64_t exact = monotonicNs() + std::int64_t(m_interval) * 1000000;
        const std::int64_t intoMs = exact % 1000000;
        m_gridNs = intoMs > LateInMsNs ? exact - intoMs + 1000000 + EarlyInMsNs : exact;
        armAt(m_gridNs);
        return;
    }
    // Setting the timer also clears the expirations not yet read.
    timerfd_settime(m_fd, 0, &timing, nullptr);
}

void QtTimer::armAt(std::int64_t firstNs)
{
    itimerspec timing {};
    timing.it_interval = { m_interval / 1000, (m_interval % 1000) * 1000000L };
    timing.it_value = { time_t(firstNs / 1000000000), long(firstNs % 1000000000) };
    // A first tick in the past expires at once; the later ones keep the grid.
    timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &timing, nullptr);
}

void QtTimer::sleep(int descriptor)
{
    if (m_fd < 0 || m_interval == 0)
        return;
    const itimerspec off {};
    timerfd_settime(m_fd, 0, &off, nullptr);
    watch(descriptor);
}

void QtTimer::wake()
{
    watch(-1);
    if (!m_enabled || m_fd < 0)
        return;
    const std::int64_t now = monotonicNs();
    const std::int64_t step = std::int64_t(m_interval) * 1000000;
    if (now < m_gridNs || step == 0) {
        armAt(m_gridNs);
        return;
    }
    const std::int64_t last = m_gridNs + (now - m_gridNs) / step * step;
    // Woken out of a wait of the event loop, the input has just come: the next grid point
    // takes it. Otherwise it came while the loop was busy, and if the loop ran across a grid
    // point since it last waited, the tick there is overdue, as the ticking timer's expiration
    // would be waiting now: taken at once.
    const bool fromWait = now - m_blockedNs >= RealWaitNs;
    armAt(!fromWait && last >= m_waitedNs ? last : last + step);
}

void QtTimer::watch(int descriptor)
{
    if (descriptor < 0) {
        // Disabled, not deleted: this may run inside the notifier's own signal.
        if (m_input)
            m_input->setEnabled(false);
        QObject::disconnect(m_blocks);
        return;
    }
    if (!m_input || m_input->socket() != descriptor) {
        m_input = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        QObject::connect(m_input.get(), &QSocketNotifier::activated, [this] {
            // Level-triggered: it would fire again at every turn of the loop until the tick reads.
            m_input->setEnabled(false);
            needChanged();
        });
    } else {
        m_input->setEnabled(true);
    }
    m_waitedNs = m_blockedNs = monotonicNs();
    if (auto* loop = QAbstractEventDispatcher::instance(); loop && !m_blocks)
        m_blocks = QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, [this] { loopBlocks(); });
}

void QtTimer::expired()
{
    std::uint64_t expirations = 0;
    // Nothing to read: the timer was disabled or restarted after the loop saw it expire.
    if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations || !m_enabled)
        return;
    deliverTick();
}

void QtTimer::loopBlocks()
{
    m_waitedNs = m_blockedNs;
    m_blockedNs = monotonicNs();
}

} // namespace vt58::host::qt
