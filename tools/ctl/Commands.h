#pragma once
// The commands of vt58ctl over one serial layer and clock: what each sends, what it prints,
// and the exit status it ends with.

#include "Doctor.h"
#include "Options.h"

#include "comm/PortMap.h"
#include "comm/SerialLayer.h"
#include "host/Clock.h"

#include <atomic>
#include <functional>
#include <ostream>
#include <string>

namespace vt58::ctl {

namespace exitcode {
constexpr int Done = 0;
constexpr int FileError = 1;
constexpr int Usage = 2;
constexpr int PortFailed = 3;
constexpr int NoAnswer = 4;
constexpr int Exception = 5;
constexpr int Mismatch = 6;
constexpr int BrokerRefused = 7;
constexpr int Interrupted = 130;
} // namespace exitcode

struct Context {
    Context(comm::SerialLayer& s, host::Clock& c, std::ostream& o, std::ostream& e)
        : sio(s)
        , clock(c)
        , out(o)
        , err(e)
    {
    }
    comm::SerialLayer& sio;
    host::Clock& clock;
    std::ostream& out;
    std::ostream& err;
    // Where COMn and device paths are looked up; without one only COMn is taken, as is.
    comm::PortMap* map = nullptr;
    // Waits ms for the next sample; false when the user asked to stop (Ctrl+C).
    std::function<bool(int ms)> pause;
    // Set when the user asks to stop; a wait in progress then ends.
    const std::atomic<bool>* stop = nullptr;
    // The wall-clock time for records: ISO 8601 with milliseconds and the UTC offset.
    std::function<std::string()> now;
    DoctorSystem system;
};

int run(const Options& options, Context& context);

// The present time as ISO 8601, for Context::now.
std::string isoTimeNow();

} // namespace vt58::ctl
