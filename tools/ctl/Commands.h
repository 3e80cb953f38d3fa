#pragma once
// The commands of vt58ctl over one serial layer and clock: what each sends, what it prints,
// and the exit status it ends with.

#include "Doctor.h"
#include "Options.h"

#include "comm/PortMap.h"
#include "comm/SerialLayer.h"
#include "host/Clock.h"
#include "record/Sample.h"

#include <atomic>
#include <functional>
#include <ostream>
#include <string>

namespace vt58::ctl {

// The session's bus (serial layer, clock, port map, stop flag) and the rest of a command's world.
struct Context : master::Bus {
    // i: where notes go that are neither output nor errors (summaries, new settings); e when
    // not given.
    Context(comm::SerialLayer& s, host::Clock& c, std::ostream& o, std::ostream& e, std::ostream* i = nullptr)
        : master::Bus(s, c)
        , out(o)
        , err(e)
        , info(i ? *i : e)
    {
    }
    std::ostream& out;
    std::ostream& err;
    std::ostream& info;
    // The user asked to stop (Ctrl+C).
    bool stopAsked() const { return stop && stop->load(); }
    // Waits ms for the next sample; false when the user asked to stop (Ctrl+C).
    std::function<bool(int ms)> pause;
    // The wall-clock time for records: ISO 8601 with milliseconds and the UTC offset.
    std::function<std::string()> now;
    // The same moment as a sample's time.
    std::function<record::WallTime()> wallNow;
    // Standard error is a terminal: long commands draw their progress there.
    bool progress = false;
    // Standard output is a terminal: verdicts in colour, a bell on a failure.
    bool colour = false;
    // Readable once a stop signal came (-1: none), for waits on sockets beside it.
    int stopFd = -1;
    // Standard error goes to the system journal, which stamps each line: the lines leave out
    // a time of their own.
    bool journal = false;
    // Standard input, where "-" reads a profile from.
    int inFd = 0;
    DoctorSystem system;
};

int run(const Options& options, Context& context);

// The present time as ISO 8601, for Context::now.
std::string isoTimeNow();

} // namespace vt58::ctl
