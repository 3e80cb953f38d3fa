#pragma once
// What calibrate (and line --calibrate) is told: the channels, the reference points, when a
// reading counts as stable, the tolerance, and who and what the record names.

#include <optional>
#include <string>
#include <vector>

namespace vt58::ctl {

struct CalibrateOptions {
    // Channels 1 and 2 as indexes 0 and 1, in the order calibrated.
    std::vector<int> channels { 0 };
    // In tenths of a degree, in the order applied; the first is the one trimmed at.
    std::vector<int> referencesTenths;
    int toleranceTenths = 2;
    // Stable: this many readings in a row whose highest and lowest lie this close.
    int stableCount = 10;
    int stableBandTenths = 1;
    int settleTimeoutMs = 120000;
    bool checkOnly = false;
    bool noPrompt = false;
    std::string operatorName;
    std::string instrument;
    std::string certificate;
    // line: calibrate each module after the profile.
    bool onLine = false;
};

// Takes the calibration option of that name (with its dashes); the error message when its value
// is not usable.
std::optional<std::string> parseCalibrateOption(
    const std::string& name, const std::string& value, CalibrateOptions& out);

} // namespace vt58::ctl
