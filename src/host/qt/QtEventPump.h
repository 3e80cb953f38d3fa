#pragma once
// Pending-event processing on the Qt event loop.

#include "host/EventPump.h"

namespace vt58::host::qt {

class QtEventPump : public host::EventPump {
public:
    void processEvents() override;
};

} // namespace vt58::host::qt
