// vt58-sim: a VT58 module on a pseudo-terminal, for demonstrations and tests without hardware.

#include "Server.h"
#include "SimConfig.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
int stopPipe[2] = { -1, -1 };

extern "C" void onStopSignal(int)
{
    const char c = 's';
    [[maybe_unused]] const auto n = write(stopPipe[1], &c, 1);
}
} // namespace

int main(int argc, char** argv)
{
    using namespace vt58::sim;
    Arguments args;
    if (auto error = parseArguments(std::vector<std::string>(argv + 1, argv + argc), args)) {
        std::fprintf(stderr, "vt58-sim: %s (see vt58-sim --help)\n", error->c_str());
        return 2;
    }
    if (args.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("vt58-sim: pipe");
        return 1;
    }
    struct sigaction stop { };
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    for (int sig : { SIGINT, SIGTERM, SIGHUP })
        sigaction(sig, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Server server(args.config, stdout, stderr);
    if (auto error = server.start()) {
        std::fprintf(stderr, "vt58-sim: %s\n", error->c_str());
        return 1;
    }
    server.run(stopPipe[0], STDIN_FILENO);
    return 0;
}
