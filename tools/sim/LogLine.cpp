#include "LogLine.h"

#include <ctime>
#include <sys/time.h>

namespace vt58::sim {

void logLine(std::FILE* to, const std::string& text)
{
    timeval tv {};
    gettimeofday(&tv, nullptr);
    tm local {};
    localtime_r(&tv.tv_sec, &local);
    std::fprintf(to, "%02d:%02d:%02d.%03ld %s\n", local.tm_hour, local.tm_min, local.tm_sec, long(tv.tv_usec / 1000),
        text.c_str());
    // The tests and the operator read the log as it is written.
    std::fflush(to);
}

} // namespace vt58::sim
