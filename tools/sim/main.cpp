// vt58-sim: a VT58 module on a pseudo-terminal, for demonstrations and tests without hardware.

#include "NetServer.h"
#include "Server.h"
#include "SimConfig.h"

#include "host/StopPipe.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

// Exit status is 2 for a bad command line, 1 when the stop pipe or the server cannot start, and 0
// after the help text or a finished run.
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
    // Installed before either server is started, because run() is given the read end of this pipe.
    if (auto error = vt58::host::stoppipe::install()) {
        std::fprintf(stderr, "vt58-sim: %s\n", error->c_str());
        return 1;
    }

    // A listen scheme selects the network server, which is handed no standard input here; only the
    // pseudo-terminal server below also gets STDIN_FILENO.
    if (args.config.listen.enabled()) {
        NetServer server(args.config, stdout, stderr);
        if (auto error = server.start()) {
            std::fprintf(stderr, "vt58-sim: %s\n", error->c_str());
            return 1;
        }
        server.run(vt58::host::stoppipe::readFd());
        return 0;
    }
    Server server(args.config, stdout, stderr);
    if (auto error = server.start()) {
        std::fprintf(stderr, "vt58-sim: %s\n", error->c_str());
        return 1;
    }
    server.run(vt58::host::stoppipe::readFd(), STDIN_FILENO);
    return 0;
}
