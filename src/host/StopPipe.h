#pragma once
// The stop signals (SIGINT, SIGTERM, SIGHUP) of a program without windows, turned into a flag
// and a readable pipe, so that every wait ends at once and the program leaves through its
// normal path, which gives back the port it holds. SIGPIPE is ignored: a closed reader is an
// error to handle, not a reason to die.

#include <atomic>
#include <optional>
#include <string>

namespace vt58::host::stoppipe {

// Installs the handlers; nothing, or what failed. Call it once, early in main().
std::optional<std::string> install();
// Set when a stop signal came.
const std::atomic<bool>& requested();
// Readable once a stop signal came: for poll() beside other descriptors.
int readFd();
// Sleeps ms; false when a stop signal came before or during the sleep.
bool pause(int ms);

} // namespace vt58::host::stoppipe
