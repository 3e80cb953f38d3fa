#pragma once
// The machine's monotonic clock as the core's tick counter, for the command-line front end.

#include "host/Clock.h"

namespace vt58::ctl {

class SteadyClock : public host::Clock {
public:
    std::int32_t GetTickCount() override;
};

} // namespace vt58::ctl
