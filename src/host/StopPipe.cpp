/*
 * Turns stop signals into an atomic flag plus a byte in a pipe. install sets both up; loops can
 * test the flag, while poll-based waits watch the read end. Nothing here drains the pipe, so after
 * a stop it stays readable for later waits.
 */
#include "host/StopPipe.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vt58::host::stoppipe {

namespace {
// A signal handler reaches nothing else; these are the process's one stop state.
std::atomic<bool> stopRequested { false };
int stopPipe[2] = { -1, -1 };

extern "C" void onStopSignal(int)
{
    stopRequested = true;
    const char c = 's';
    // The flag is set before this write, so whoever the pipe wakes finds it set. The non-blocking
    // end keeps a full pipe from stalling the handler.
    [[maybe_unused]] const auto n = ::write(stopPipe[1], &c, 1);
}
} // namespace

std::optional<std::string> install()
{
    // The pipe must exist before a handler can write to it.
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return std::string("pipe: ") + std::strerror(errno);
    struct sigaction stop { };
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    for (int sig : { SIGINT, SIGTERM, SIGHUP })
        sigaction(sig, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return std::nullopt;
}

const std::atomic<bool>& requested()
{
    return stopRequested;
}

int readFd()
{
    return stopPipe[0];
}

bool pause(int ms)
{
    pollfd p { stopPipe[0], POLLIN, 0 };
    while (!stopRequested) {
        const int r = ::poll(&p, 1, ms);
        if (r == 0)
            return true;
        if (r < 0 && errno != EINTR)
            return true;
    }
    return false;
}

} // namespace vt58::host::stoppipe
