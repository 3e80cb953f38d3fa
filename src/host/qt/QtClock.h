#pragma once
// The tick counter on the monotonic clock.

#include "host/Clock.h"

namespace vt58::host::qt {

class QtClock : public host::Clock {
public:
    std::int32_t GetTickCount() override;
};

} // namespace vt58::host::qt
