#pragma once
// Calibration of a module's channels against reference temperatures: each reading taken once it
// is stable, the zero offset trimmed at the first point, every point judged against the
// tolerance; what calibrate and line --calibrate share.

#include "Write.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vt58::ctl {

// One channel at one reference point, in tenths of a degree.
struct PointResult {
    int channel = 0; // 0 or 1
    int referenceTenths = 0;
    std::optional<int> asFound;
    std::optional<int> offsetBefore;
    std::optional<int> offsetAfter;
    std::optional<int> asLeft;
    std::optional<int> error; // as left - reference
    bool pass = false;
    std::string reason; // why it failed
    std::string time;
};

struct Calibration {
    // What the module held when the calibration began, with its ID; empty when it was not read.
    master::Values settings;
    std::vector<PointResult> points;
    // The first failure that ends the calibration (port, no answer, stop), or a point's failure.
    std::optional<master::Failure> failure;
    bool passed() const { return !failure; }
};

// Hears each point as soon as its result is final, in the order of the calibration's points.
using PointDone = std::function<void(const Calibration&, const PointResult&)>;

// Calibrates the session's module as the options say, prompting for each point unless
// --no-prompt. Every channel and point has its result, measured or not.
Calibration calibrate(Context& c, master::Session& s, const Options& o, const PointDone& done = {});

// The report of calibrate: one row per channel and point.
std::string calibrationHeader();
std::string calibrationRow(master::Session& s, const Options& o, const Calibration& cal, const PointResult& p);

// line --calibrate: the columns after the profile's, one row per module; a cell of several
// points holds their values in the order of the references, apart by ";".
std::string lineCalibrationColumns();
std::string lineCalibrationCells(const Options& o, const Calibration& cal);

// The profile's assignments without the two offsets (--keep-offsets).
void dropOffsets(std::vector<Assignment>& as);

} // namespace vt58::ctl
