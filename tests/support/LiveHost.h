#pragma once
// The Qt host with dialogs recorded instead of shown, and the real serial layer over the
// private port map and lock folder, as the end-to-end tests run the window.

#include "FakeHost.h"
#include "PrivateEnv.h"
#include "comm/TermiosSerial.h"
#include "host/Services.h"
#include "host/qt/QtHost.h"

namespace vt58::test {

struct LiveHost {
    // The environment must be in place first: the serial layer reads the port map now.
    explicit LiveHost(const PrivateEnv& env)
        : sio { comm::PortMap::fromEnvironment(), env.lock() }
    {
    }
    LiveHost(const LiveHost&) = delete;
    LiveHost& operator=(const LiveHost&) = delete;

    host::qt::QtHost qt;
    FakeDialogs dialogs;
    host::Services services { qt.clock, qt.pump, qt.timers, dialogs, qt.settings, qt.shell, qt.applicationName() };
    comm::TermiosSerial sio;
};

} // namespace vt58::test
