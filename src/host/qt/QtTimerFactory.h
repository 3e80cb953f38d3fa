#pragma once
// Makes host timers on Qt.

#include "host/Timer.h"

namespace vt58::host::qt {

class QtTimerFactory : public host::TimerFactory {
public:
    std::unique_ptr<host::Timer> createTimer() override;
};

} // namespace vt58::host::qt
