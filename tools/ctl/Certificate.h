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

// The certificate's file of a module: the name given, with the module's ID for each {id} in it.
std::string certificateFile(const std::string& name, std::uint16_t id);

// Before anything is sent: the certificate's file (name as given, {id} and all) can be written
// and the helper is there, whose path is left in helper. Why not, or nothing.
std::optional<std::string> checkCertificate(const std::string& name, std::string& helper);

// The certificate's data: one line per item, its name and fields apart by tabs (no field holds a
// tab or a line end).
std::string certificateData(Context& c, master::Session& s, const Options& o, const Calibration& cal);

// Runs the helper on the data (on its standard input, its PDF read from its standard output,
// within a bounded time) and writes the PDF to file as vt58ctl writes whole files. Why it
// failed, or nothing.
std::optional<std::string> writeCertificate(
    host::Clock& clock, const std::string& helper, const std::string& file, const std::string& data);

} // namespace vt58::ctl
