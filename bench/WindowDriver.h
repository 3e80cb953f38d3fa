#pragma once
// The real main window on the Qt host and the real serial layer, as the program builds it,
// with a driver's hands: choose list entries and press buttons through the widgets.

#include "comm/TermiosSerial.h"
#include "host/qt/QtHost.h"
#include "ui/frmMain.h"

#include <QTemporaryDir>

#include <string>

namespace vt58::bench {

class WindowDriver {
public:
    WindowDriver();

    // Shows the window (its load probes the ports) and waits until it is active.
    bool show();
    // Selects the entry of a list that reads text; false when there is none.
    bool choose(window::Control list, const std::string& text);
    void click(window::Control button);

    ui::frmMain& window() { return m_window; }

private:
    QTemporaryDir m_lockDir;
    host::qt::QtHost m_qt;
    host::Services m_services;
    comm::TermiosSerial m_sio;
    ui::frmMain m_window;
};

} // namespace vt58::bench
