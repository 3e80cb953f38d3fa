#pragma once
// What the windows take from the desktop, handed to them as one bundle.

#include "host/Clock.h"
#include "host/Dialogs.h"
#include "host/EventPump.h"
#include "host/SettingsStore.h"
#include "host/Shell.h"
#include "host/Timer.h"

#include <string>

namespace vt58::host {

struct Services {
    Clock& clock;
    EventPump& pump;
    TimerFactory& timers;
    Dialogs& dialogs;
    SettingsStore& settings;
    Shell& shell;
    // The running program's file name without directory and extension.
    std::string applicationName;
};

} // namespace vt58::host
