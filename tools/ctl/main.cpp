// vt58ctl: configures, verifies, scans and logs VT58 modules from the shell.

#include "Commands.h"
#include "Journal.h"
#include "OutputFile.h"
#include "SteadyClock.h"

#include "comm/NetworkSerial.h"
#include "comm/TermiosSerial.h"
#include "host/StopPipe.h"

#include <cstdlib>
#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    using namespace vt58;
    ctl::Options options;
    if (auto error
        = ctl::parseOptions(std::vector<std::string>(argv + 1, argv + argc), options, ctl::systemDefaults())) {
        std::cerr << "vt58ctl: " << *error << " (vt58ctl --help shows the usage)\n";
        return master::exitcode::Usage;
    }
    // A stop signal ends the command through its normal path, which gives the port back.
    if (auto error = host::stoppipe::install()) {
        std::cerr << "vt58ctl: " << *error << "\n";
        return 1;
    }

    comm::TermiosSerial local;
    comm::NetworkSerial sio(local, local.portMap());
    ctl::SteadyClock clock;
    // --quiet: errors only; a stream without a buffer takes everything else and keeps nothing.
    std::ostream discard(nullptr);
    ctl::OutputFile stdoutFile(STDOUT_FILENO);
    std::ostream out(&stdoutFile);
    ctl::Context context(sio, clock, options.quiet ? discard : out, std::cerr, options.quiet ? &discard : nullptr);
    context.progress = ::isatty(STDERR_FILENO) == 1;
    context.colour = ::isatty(STDOUT_FILENO) == 1;
    context.journal = ctl::isJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM"));
    context.map = &local.portMap();
    context.pause = host::stoppipe::pause;
    context.stop = &host::stoppipe::requested();
    context.stopFd = host::stoppipe::readFd();
    return ctl::run(options, context);
}
