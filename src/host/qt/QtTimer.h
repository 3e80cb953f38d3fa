#pragma once
// The host interval timer on a Linux timerfd watched by the Qt event loop: Qt rounds every
// timer's wait up to the next millisecond, a timerfd ends on time to the microsecond.

#include "host/Timer.h"

#include <QSocketNotifier>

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

private:
    void arm(bool on);
    void expired();

    int m_fd = -1;
    int m_interval = 0;
    bool m_enabled = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace vt58::host::qt
