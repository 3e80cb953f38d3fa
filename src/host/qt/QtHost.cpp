/*
 * Bundles the desktop services with the program's name, which is its file name without the last
 * suffix.
 */
#include "host/qt/QtHost.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace vt58::host::qt {

QtHost::QtHost()
    : m_applicationName(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString())
{
}

host::Services QtHost::services()
{
    return { clock, pump, timers, dialogs, settings, shell, m_applicationName };
}

} // namespace vt58::host::qt
