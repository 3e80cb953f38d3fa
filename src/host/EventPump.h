#pragma once
// Processing of pending input, paint and timer events from inside a handler.

namespace vt58::host {

class EventPump {
public:
    virtual ~EventPump() = default;
    virtual void processEvents() = 0;
};

} // namespace vt58::host
