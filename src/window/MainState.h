#pragma once
// The main window's members that the reply cycle and the detection run share.

#include "window/ReplyKind.h"

#include <cstdint>

namespace vt58::window {

struct MainState {
    // The decoder of the reply awaited (replykind); None while a detection run owns
    // the port.
    std::int32_t ReplyKind = replykind::Set;
    // Sent and received frames are logged only while this is true.
    bool AllowMonitor = false;
};

} // namespace vt58::window
