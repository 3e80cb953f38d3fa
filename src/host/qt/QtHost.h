#pragma once
// The desktop services of a Qt program, held together and handed out as one bundle;
// made after the QApplication, whose file name it reads.

#include "host/Services.h"
#include "host/qt/QtClock.h"
#include "host/qt/QtDialogs.h"
#include "host/qt/QtEventPump.h"
#include "host/qt/QtSettings.h"
#include "host/qt/QtShell.h"
#include "host/qt/QtTimerFactory.h"

namespace vt58::host::qt {

class QtHost {
public:
    QtHost();
    QtHost(const QtHost&) = delete;
    QtHost& operator=(const QtHost&) = delete;

    // Valid while this object lives.
    host::Services services();
    const std::string& applicationName() const { return m_applicationName; }

    QtClock clock;
    QtEventPump pump;
    QtTimerFactory timers;
    QtDialogs dialogs;
    QtSettings settings;
    QtShell shell;

private:
    std::string m_applicationName;
};

} // namespace vt58::host::qt
