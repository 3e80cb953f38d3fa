// vt58ctl: configures, verifies, scans and logs VT58 modules from the shell.

#include "Commands.h"
#include "SteadyClock.h"

#include "comm/TermiosSerial.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace {
std::atomic<bool> stopRequested { false };
int stopPipe[2] = { -1, -1 };

extern "C" void onStopSignal(int)
{
    stopRequested = true;
    const char c = 's';
    [[maybe_unused]] const auto n = write(stopPipe[1], &c, 1);
}

// Sleeps between samples; a stop signal ends the wait at once.
bool pauseFor(int ms)
{
    pollfd p { stopPipe[0], POLLIN, 0 };
    while (!stopRequested) {
        const int r = poll(&p, 1, ms);
        if (r == 0)
            return true;
        if (r < 0 && errno != EINTR)
            return true;
    }
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    using namespace vt58;
    ctl::Options options;
    if (auto error = ctl::parseOptions(std::vector<std::string>(argv + 1, argv + argc), options)) {
        std::cerr << "vt58ctl: " << *error << " (vt58ctl --help shows the usage)\n";
        return ctl::exitcode::Usage;
    }
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("vt58ctl: pipe");
        return 1;
    }
    // A stop signal ends the command through its normal path, which gives the port back.
    struct sigaction stop { };
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    for (int sig : { SIGINT, SIGTERM, SIGHUP })
        sigaction(sig, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    comm::TermiosSerial sio;
    ctl::SteadyClock clock;
    ctl::Context context(sio, clock, std::cout, std::cerr);
    context.map = &sio.portMap();
    context.pause = pauseFor;
    context.stop = &stopRequested;
    const int status = ctl::run(options, context);
    std::cout.flush();
    return status;
}
