// The production-line loop: each module that comes on the line gets the profile, a verdict and
// a report row, and the loop waits until it is taken off before it looks for the next one.

#include "AppendFile.h"
#include "Calibrate.h"
#include "Certificate.h"
#include "OutputFile.h"
#include "Profiles.h"
#include "Values.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace vt58::ctl {

using device::FieldId;

namespace {
constexpr int ProbeEveryMs = 500;
// A module counts as gone after this many probes in a row without an answer.
constexpr int GoneAfter = 2;

// The line settings a profile gives its module, from the settings of the command line.
master::PortSettings profileLine(const std::vector<Assignment>& as, master::PortSettings line)
{
    for (const auto& a : as) {
        if (a.field->id == FieldId::baud)
            line.bitsPerSecond = baudOfCode(a.raw).value_or(line.bitsPerSecond);
        else if (a.field->id == FieldId::parity)
            line.parityCode = a.raw;
        else if (a.field->id == FieldId::stop)
            line.stopBits = stopBitsOfCode(a.raw);
    }
    return line;
}

// What answers a probe at these settings, to whichever module is alone on the line: nothing,
// or a module with its ID (none when it refuses the register).
struct Heard {
    std::optional<std::uint16_t> id;
};
std::optional<Heard> probe(master::Session& s, const Options& o, const master::PortSettings& line)
{
    if (s.moveTo(0, line))
        return std::nullopt;
    const master::Link::Result r = s.link().transact(
        [] {
            codec::Request probe = codec::readRequest(0, device::field(FieldId::id).reg, 1);
            probe.anyAddress = true;
            return probe;
        }(),
        o.timeoutMs, 0);
    if (r.status == master::Link::Status::Answered)
        return Heard { codec::registersOf(r.reply).at(0) };
    if (r.status == master::Link::Status::Exception)
        return Heard {};
    return std::nullopt;
}
} // namespace

int runLine(const Options& o, Context& c)
{
    std::vector<Assignment> as;
    if (auto error = readProfile(o.args.front(), c, as))
        return fail(c, master::exitcode::Usage, *error + "; nothing was sent");
    if (o.keepOffsets)
        dropOffsets(as);
    const bool calibrates = o.calibrate.onLine;
    AppendFile report;
    if (!o.report.empty())
        if (auto error = report.open(o.report, reportHeader() + (calibrates ? "," + lineCalibrationColumns() : "")))
            return fail(c, master::exitcode::FileError, "the report: " + *error + "; nothing was sent");
    std::string helper;
    if (auto error = checkCertificate(o.calibrate.certificate, helper))
        return fail(c, master::exitcode::FileError, "the certificate: " + *error + "; nothing was sent");
    master::Session s(c, o);
    if (auto f = s.open())
        return fail(c, *f);
    // A module that has the profile already answers at its settings; a fresh one at the factory's.
    const master::PortSettings settings[] = { profileLine(as, o.line), master::PortSettings {} };
    const auto& writable = allFields(true);
    const master::Field* idField = &device::field(FieldId::id);
    auto withId = writable;
    withId.push_back(idField);
    long passed = 0;
    long failed = 0;
    c.info << "vt58ctl: waiting for a module on " << s.portName() << " (Ctrl+C ends)\n";
    while (!c.stopAsked()) {
        std::optional<master::PortSettings> found;
        for (const master::PortSettings& line : settings)
            if (!found && !c.stopAsked() && probe(s, o, line))
                found = line;
        if (!found) {
            if (!c.pause(ProbeEveryMs))
                break;
            continue;
        }
        master::Values before;
        WriteOutcome outcome;
        std::optional<master::Failure> failure = s.read(withId, before);
        const bool readBefore = !failure;
        if (!failure)
            failure = applyChanges(c, s, as, before, o.settingsMode, outcome);
        if (!failure && !outcome.differences.empty())
            failure = mismatchFailure(outcome);
        const Calibration cal = calibrates && !failure ? calibrate(c, s, o) : Calibration {};
        if (cal.failure)
            failure.emplace(*cal.failure);
        if (failure && failure->exitCode == master::exitcode::Interrupted)
            break;
        const std::string id = readBefore ? std::to_string(before[idField]) : std::string("(no ID)");
        std::string verdict;
        if (!failure)
            verdict = "PASS " + id;
        else if (!outcome.differences.empty())
            verdict = "FAIL " + id + ": " + joined(outcome.differences, "; ");
        else
            verdict = "FAIL " + id + ": " + failure->message;
        if (c.colour)
            c.out << (failure ? "\033[1;31m" : "\033[1;32m") << verdict << "\033[0m" << (failure ? "\a" : "") << "\n";
        else
            c.out << verdict << "\n";
        c.out.flush();
        if (auto f = outputFailure(c.out))
            return fail(c, *f);
        ++(failure ? failed : passed);
        if (report.isOpen())
            if (auto error = report.append(reportRow(c, s, readBefore ? &before : nullptr, outcome, failure)
                    + (calibrates ? "," + lineCalibrationCells(o, cal) : "")))
                return fail(c, master::exitcode::FileError, "the report: " + *error + "; the loop stops here");
        if (!helper.empty() && !cal.settings.empty())
            if (auto error = writeCertificate(c, s, o, helper, cal))
                return fail(c, master::exitcode::FileError, "the certificate: " + *error + "; the loop stops here");
        // The same module stays on the line until it is taken off: it is not done twice. It may
        // answer at the settings it had or at the profile's, whichever it took; it is gone when it
        // answers at neither, or when another ID answers.
        // -1: its ID is not known.
        const long known = readBefore ? long { before[idField] } : -1;
        std::vector<master::PortSettings> places;
        for (const master::PortSettings& line : { s.link().line(), *found, settings[0] })
            if (std::find(places.begin(), places.end(), line) == places.end())
                places.push_back(line);
        int silent = 0;
        bool another = false;
        while (silent < GoneAfter && !another && !c.stopAsked()) {
            std::optional<Heard> heard;
            for (const master::PortSettings& line : places)
                if (!heard && !c.stopAsked())
                    heard = probe(s, o, line);
            silent = heard ? 0 : silent + 1;
            another = known >= 0 && heard && heard->id && long { *heard->id } != known;
            if (silent < GoneAfter && !another && !c.pause(ProbeEveryMs))
                break;
        }
        if (another)
            c.info << "vt58ctl: module " << id << " taken off, another one answers; configuring it\n";
        else if (silent >= GoneAfter)
            c.info << "vt58ctl: module " << id << " taken off; waiting for the next one\n";
    }
    c.info << "vt58ctl: " << passed << " passed, " << failed << " failed\n";
    return failed ? master::exitcode::Mismatch : master::exitcode::Done;
}

} // namespace vt58::ctl
