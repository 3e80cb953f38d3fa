/*
 * Takes a parsed command from its options to its exit status. run() fills in the clocks the
 * context lacks, sets up the frame trace for verbose runs and warns about line settings that a
 * network line does not carry. It then hands over to runCommand, which picks the command's own
 * function. When that returns, the output is flushed and checked for a write failure before Done
 * is passed on.
 */
#include "Common.h"
#include "OutputFile.h"

#include "codec/Module1.h"
#include "comm/LineUrl.h"
#include "record/Sample.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace vt58::ctl {

// Local time, with date and milliseconds from one reading of the clock, so that they belong to the
// same moment.
std::string isoTimeNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm {};
    ::localtime_r(&t, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    char zone[8];
    std::strftime(zone, sizeof zone, "%z", &tm);
    char out[48];
    // strftime's %z has no colon: of +0200, %.3s prints +02 and zone + 3 the remaining 00, which
    // makes +02:00.
    std::snprintf(out, sizeof out, "%s.%03lld%.3s:%s", date, static_cast<long long>(ms), zone, zone + 3);
    return out;
}

namespace {
int runCommand(const Options& o, Context& c)
{
    switch (o.command) {
    case Command::Help:
        c.out << helpText();
        return master::exitcode::Done;
    case Command::Version:
        c.out << versionText();
        return master::exitcode::Done;
    case Command::Read:
        return runRead(o, c);
    case Command::Write:
        return runWrite(o, c);
    case Command::Save:
        return runSave(o, c);
    case Command::Apply:
        return runApply(o, c);
    case Command::Line:
        return runLine(o, c);
    case Command::Scan:
        return o.port ? runAddressScan(o, c) : runSweep(o, c);
    case Command::Watch:
        return runWatch(o, c);
    case Command::Doctor:
        return runDoctor(o, c);
    case Command::Calibrate:
        return runCalibrate(o, c);
    case Command::Serve:
        return runServe(o, c);
    }
    // Reached only by a value that no case names, since each case returns.
    return master::exitcode::Usage;
}
} // namespace

int run(const Options& o, Context& c)
{
    // A clock that the caller has set is kept; only an empty one gets the default.
    if (!c.now)
        c.now = isoTimeNow;
    if (!c.wallNow)
        c.wallNow = record::wallTimeNow;
    if (o.verbose)
        c.trace = [&c](bool sent, const codec::Bytes& bytes, std::int32_t tick) {
            const auto wall = record::wallTimeNow();
            // Unsigned subtraction keeps the age right when the 32-bit tick count wraps: a frame
            // at 0xFFFFFFF0 seen at 0x10 is 32 ms old. The frame's own time is then the wall time
            // less that age.
            const auto ago = static_cast<std::uint32_t>(c.clock.GetTickCount()) - static_cast<std::uint32_t>(tick);
            if (!c.journal)
                c.err << record::isoTime(wall.ms - ago, wall.utcOffsetMinutes).substr(11, 12) << " ";
            c.err << (sent ? "-> " : "<- ") << codec::GetHEXString(bytes) << "\n";
        };
    if (o.port && comm::LineUrl::looksLikeUrl(*o.port))
        if (const auto url = comm::LineUrl::parse(*o.port); url && !url->carriesLineSettings()) {
            if (o.lineGiven)
                c.err << "vt58ctl: --baud, --parity and --stop have no effect on a " << url->scheme()
                      << ":// line: the server's line settings hold (they only size the wait for a reply)\n";
            const bool linesWritten
                = o.command == Command::Write && std::any_of(o.args.begin(), o.args.end(), [](const std::string& a) {
                      // rfind from position 0 can match at the start alone, so this is a prefix
                      // test.
                      return a.rfind("baud=", 0) == 0 || a.rfind("parity=", 0) == 0 || a.rfind("stop=", 0) == 0;
                  });
            if (linesWritten)
                c.err << "vt58ctl: the module's line settings change, the server's do not: set the server's serial "
                         "port to them to reach the module again\n";
        }
    if (o.verbose && !o.origins.empty())
        c.err << "vt58ctl: " << joined(o.origins, ", ") << "\n";
    const int status = runCommand(o, c);
    // Text still in the stream's buffer has not failed yet, so the flush has to come before the
    // check below.
    c.out.flush();
    // Output that did not arrive is a failure, whatever the command did; a command that failed
    // already said why.
    if (status == master::exitcode::Done)
        if (auto f = outputFailure(c.out))
            return fail(c, *f);
    return status;
}

} // namespace vt58::ctl
