#include "ui/Program.h"

namespace vt58::ui {

Program::Program(host::Services& services, comm::SerialLayer& sio)
    : m_services(services)
    , m_sio(sio)
{
    m_splash = std::make_unique<frmSplash>(m_services, [this] {
        if (!m_main)
            m_main = std::make_unique<frmMain>(m_services, m_sio);
        m_main->showWindow();
    });
}

Program::~Program()
{
    // The splash goes first: its timer may still want to bring up the main window.
    m_splash.reset();
    m_main.reset();
}

void Program::start()
{
    m_splash->start();
}

} // namespace vt58::ui
