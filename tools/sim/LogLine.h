#pragma once
// One line of the simulator's log: the local time to the millisecond, then the text.

#include <cstdio>
#include <string>

namespace vt58::sim {

void logLine(std::FILE* to, const std::string& text);

} // namespace vt58::sim
