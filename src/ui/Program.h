#pragma once
// The start routine's windows: the splash first, and the main window that it brings up at its
// 15th tick. The program ends when the last of them has closed.

#include "comm/SerialLayer.h"
#include "host/Services.h"
#include "ui/frmMain.h"
#include "ui/frmSplash.h"

#include <memory>

namespace vt58::ui {

class Program {
public:
    // services and sio must outlive the program's windows.
    Program(host::Services& services, comm::SerialLayer& sio);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Shows the splash without waiting and returns; the rest happens on window events.
    void start();

    frmSplash& splash() { return *m_splash; }
    // Null until the splash has shown the main window.
    frmMain* mainWindow() const { return m_main.get(); }

private:
    host::Services& m_services;
    comm::SerialLayer& m_sio;
    std::unique_ptr<frmMain> m_main;
    std::unique_ptr<frmSplash> m_splash;
};

} // namespace vt58::ui
