/*
 * Makes a separate timer per call, owned by the caller.
 */
#include "host/qt/QtTimerFactory.h"

#include "host/qt/QtTimer.h"

namespace vt58::host::qt {

std::unique_ptr<host::Timer> QtTimerFactory::createTimer()
{
    return std::make_unique<QtTimer>();
}

} // namespace vt58::host::qt
