#pragma once
// What apply and the production-line loop share: the profile, and the report's row per module.

#include "Write.h"

#include <optional>
#include <string>
#include <vector>

namespace vt58::ctl {

// The profile's assignments; an unknown section or key, or a bad value, refuses it whole.
std::optional<std::string> readProfile(const std::string& file, const Context& c, std::vector<Assignment>& out);

std::string reportHeader();
// One module's row: before is what was read from it first (nothing when it was not read).
std::string reportRow(Context& c, master::Session& s, const master::Values* before, const WriteOutcome& outcome,
    const std::optional<master::Failure>& failure);

} // namespace vt58::ctl
