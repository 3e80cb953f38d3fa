#pragma once
// The host interval timer on a Linux timerfd watched by the Qt event loop: Qt rounds every
// timer's wait up to the next millisecond, a timerfd ends on time to the microsecond.
// Asleep (no work for its ticks), it disarms the timerfd and watches the descriptor it was
// given instead, once: readable and hung-up stay so until read, so the watch ends at the first.

#include "host/Timer.h"

#include <QSocketNotifier>

#include <cstdint>
#include <memory>

namespace vt58::host::qt {

class QtTimer : public host::Timer {
public:
    QtTimer();
    ~QtTimer() override;
    QtTimer(const QtTimer&) = delete;
    QtTimer& operator=(const QtTimer&) = delete;

    void setInterval(int ms) override;
    int interval() const override { return m_interval; }
    void setEnabled(bool on) override;
    bool enabled() const override { return m_enabled; }

protected:
    void sleep(int descriptor) override;
    void wake() override;

private:
    void arm(bool on);
    void armAt(std::int64_t firstNs);
    void expired();
    void watch(int descriptor);
    void loopBlocks();

    int m_fd = -1;
    int m_interval = 0;
    bool m_enabled = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // The first tick after the enabling; every tick falls a whole number of intervals later.
    std::int64_t m_gridNs = 0;
    std::unique_ptr<QSocketNotifier> m_input;
    // When the event loop last began to wait for events, and the time before: a grid point
    // after the earlier of them, with input that came while the loop was busy, is overdue.
    std::int64_t m_blockedNs = 0;
    std::int64_t m_waitedNs = 0;
    QMetaObject::Connection m_blocks;
};

} // namespace vt58::host::qt
