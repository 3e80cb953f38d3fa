#pragma once
// The read and set buttons' logic as the window holds it, on the fake clock, serial layer
// and form: COM1 present, Timer1 at the reply timeout, the monitor on.

#include "FakeClock.h"
#include "FakeForm.h"
#include "FakeHost.h"
#include "FakeSerial.h"
#include "comm/cComm.h"
#include "window/MainState.h"
#include "window/RegisterAccess.h"

#include <cstdint>
#include <memory>

namespace vt58::test {

struct AccessRig {
    explicit AccessRig(std::int64_t startTick = 0)
        : clock(startTick)
    {
        Timer1->setInterval(300);
        oComm.InitObject(*timerPCComm);
        sio.port(1);
        state.AllowMonitor = true;
    }
    AccessRig(const AccessRig&) = delete;
    AccessRig& operator=(const AccessRig&) = delete;

    FakeClock clock;
    FakeSerial sio;
    FakeForm form;
    FakeDialogs dialogs;
    std::unique_ptr<host::Timer> timerPCComm = clock.createTimer();
    std::unique_ptr<host::Timer> Timer1 = clock.createTimer();
    comm::cComm oComm { sio, clock };
    window::MainState state;
    window::RegisterAccess access { form, oComm, *Timer1, dialogs, state };
};

} // namespace vt58::test
