/*
 * Handles the events already pending and returns without waiting for more.
 */
#include "host/qt/QtEventPump.h"

#include <QCoreApplication>

namespace vt58::host::qt {

void QtEventPump::processEvents()
{
    QCoreApplication::processEvents();
}

} // namespace vt58::host::qt
