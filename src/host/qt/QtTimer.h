#pragma once
// The host interval timer on a precise QTimer.

#include "host/Timer.h"

#include <QTimer>

namespace vt58::host::qt {

class QtTimer : public host::Timer {
public:
    QtTimer();
    ~QtTimer() override;
    QtTimer(const QtTimer&) = delete;
    QtTimer& operator=(const QtTimer&) = delete;

    void setInterval(int ms) override;
    int interval() const override { return m_timer.interval(); }
    void setEnabled(bool on) override;
    bool enabled() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

} // namespace vt58::host::qt
