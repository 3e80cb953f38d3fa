#pragma once
// Writing with verification, as write and apply do it: every value checked before anything is
// sent, the window's request shapes, the module's own settings last, and every field read back.

#include "Common.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vt58::ctl {

struct Assignment {
    const master::Field* field;
    std::uint16_t raw;
};

// Every FIELD=VALUE checked before anything is sent; the first bad one refuses them all.
std::optional<std::string> parseAssignments(const std::vector<std::string>& args, std::vector<Assignment>& out);

struct WriteOutcome {
    master::Values readBack;
    std::vector<std::string> differences; // "ch1.type wrote J, reads K"
};

// Writes in the window's shapes, the module's own settings last since each of them changes
// how it is reached, then reads every written field back.
std::optional<master::Failure> writeAndVerify(
    Context& c, master::Session& s, const std::vector<Assignment>& as, bool settingsMode, WriteOutcome& outcome);

// The assignments whose value differs from the module's (before: as read from it).
std::vector<Assignment> changesOf(const std::vector<Assignment>& as, const master::Values& before);
// Writes and verifies only what differs from before, then reads the others back too, so that
// every field of the profile is checked, and a write that would change nothing is not sent.
std::optional<master::Failure> applyChanges(Context& c, master::Session& s, const std::vector<Assignment>& as,
    const master::Values& before, bool settingsMode, WriteOutcome& outcome);

// The fields as read back, the table saying of each whether it was verified.
void printWritten(Context& c, Format format, const std::vector<Assignment>& as, const WriteOutcome& o);
// The options that reach the module now, when the write moved it to other settings.
void tellNewSettings(Context& c, const Options& o, master::Session& s);
master::Failure mismatchFailure(const WriteOutcome& o);

} // namespace vt58::ctl
