/*
 * Operates the main window through its own controls, so a benchmark's choices and presses take the
 * widgets' path.
 */
#include "WindowDriver.h"

#include <QAbstractButton>
#include <QtTest/QTest>

namespace vt58::bench {

// Members initialise in the header's order: the lock directory and host must stay declared before
// their users.
WindowDriver::WindowDriver()
    : m_services(m_qt.services())
    , m_sio(comm::PortMap::fromEnvironment(), m_lockDir.path().toStdString())
    , m_window(m_services, m_sio)
{
}

bool WindowDriver::show()
{
    m_window.showWindow();
    return QTest::qWaitForWindowExposed(&m_window);
}

bool WindowDriver::choose(window::Control list, const std::string& text)
{
    for (int i = 0; i < m_window.count(list); ++i) {
        if (m_window.itemText(list, i) == text)
            return m_window.setSelected(list, i);
    }
    return false;
}

void WindowDriver::click(window::Control button)
{
    // The cast is unchecked: pass only controls that are buttons.
    static_cast<QAbstractButton*>(m_window.control(button))->click();
}

} // namespace vt58::bench
