#pragma once
// The main window's members that the reply cycle and the detection run share.

#include <cstdint>

namespace vt58::window {

struct MainState {
    // The decoder of the reply awaited; -1 while a detection run owns the port.
    std::int32_t ReplyKind = 0;
    // Sent and received frames are logged only while this is true.
    bool AllowMonitor = false;
};

} // namespace vt58::window
