#include "host/qt/QtTimer.h"

namespace vt58::host::qt {

QtTimer::QtTimer()
{
    // Coarse timers drift by up to 5 %; the detector counts on its 10 ms and 300 ms steps.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(false);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { deliverTick(); });
}

QtTimer::~QtTimer()
{
    markReleased();
    m_timer.stop();
}

void QtTimer::setInterval(int ms)
{
    // QTimer restarts a running timer with the new interval, so the count starts again.
    m_timer.setInterval(ms < 0 ? 0 : ms);
}

void QtTimer::setEnabled(bool on)
{
    if (on == m_timer.isActive())
        return;
    if (on)
        m_timer.start();
    else
        m_timer.stop();
}

} // namespace vt58::host::qt
