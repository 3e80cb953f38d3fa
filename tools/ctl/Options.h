#pragma once
// The command line of vt58ctl: the command, its arguments and the common options.

#include "CalibrateOptions.h"
#include "MqttOptions.h"

#include "cli/OptionTable.h"
#include "master/AddressList.h"
#include "master/Session.h"

#include <optional>
#include <string>
#include <vector>

namespace vt58::ctl {

enum class Command { Help, Version, Read, Write, Save, Apply, Line, Scan, Watch, Doctor, Calibrate };
enum class Format { Table, Json, Csv };

// The session's target (port, line, address, timeout, retries) and the rest of the command line.
struct Options : master::Target {
    Command command = Command::Help;
    std::vector<std::string> args; // fields, assignments or the profile file
    Format format = Format::Table;
    bool settingsMode = false;
    std::string report;
    std::vector<int> addresses;
    double intervalS = 1.0;
    long count = 0; // 0: until Ctrl+C
    std::string csv;
    // watch --address 1,2,5-8: the modules polled in turn; empty for the one address.
    std::vector<int> addressList;
    bool verbose = false;
    bool dryRun = false;
    bool quiet = false;
    // --baud, --parity or --stop was given.
    bool lineGiven = false;
    MqttOptions mqtt;
    CalibrateOptions calibrate;
    // apply, line: the module's own offsets stay as they are.
    bool keepOffsets = false;
};

// The arguments after the program name; the error message when they are not usable.
std::optional<std::string> parseOptions(const std::vector<std::string>& args, Options& out);

// "1-247", "5", "1,3,10-12"; nothing unless every address lies from 1 to 247.

// What --help, the manual page and the completion say of each option.
std::vector<cli::OptionText> optionTexts();

std::string helpText();
std::string versionText();

} // namespace vt58::ctl
