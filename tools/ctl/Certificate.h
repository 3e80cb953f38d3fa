#pragma once
// The calibration certificate: vt58ctl hands the figures, as lines of data, to a small helper
// program that draws the PDF page with its toolkit, so that vt58ctl itself links no graphics
// library and its other commands do not pay for one.

#include "Calibrate.h"

#include <optional>
#include <string>

namespace vt58::ctl {

// The helper's name, looked for beside vt58ctl (a build tree) and in ../libexec/vt58-tool from
// it (an installed one), by absolute path only.
inline constexpr const char* CertificateHelper = "vt58-certificate";

// Before anything is sent, when a certificate is asked for (name not empty): its file (name as
// given, {id} and all) can be written and the helper is there, whose path is left in helper.
// Why not, or nothing.
std::optional<std::string> checkCertificate(const std::string& name, std::string& helper);

// The certificate of the calibrated module (cal.settings hold its ID) in the file that
// --certificate names, {id} standing for the ID: the helper is run on the data (one line per
// item, its name and fields apart by tabs, on its standard input; the PDF read from its standard
// output within a bounded time) and the PDF written as vt58ctl writes whole files. Why it
// failed, or nothing.
std::optional<std::string> writeCertificate(
    Context& c, master::Session& s, const Options& o, const std::string& helper, const Calibration& cal);

} // namespace vt58::ctl
