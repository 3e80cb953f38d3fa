#pragma once
// The command line of vt58ctl: the command, its arguments and the common options.

#include "CalibrateOptions.h"
#include "MqttOptions.h"

#include "cli/OptionTable.h"
#include "comm/LineUrl.h"
#include "master/AddressList.h"
#include "master/Session.h"

#include <optional>
#include <string>
#include <vector>

namespace vt58::ctl {

enum class Command { Help, Version, Read, Write, Save, Apply, Line, Scan, Watch, Doctor, Calibrate, Serve };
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
    // serve --listen, watch --serve: where the line is served to network clients.
    std::vector<comm::LineUrl> listen;
    int maxClients = 16;
    int idleTimeoutS = 60;
    bool allowWrites = false;
    // apply, line: the module's own offsets stay as they are.
    bool keepOffsets = false;
    // Where each of --port, --baud, --parity, --stop and --address came from, for -v:
    // "--baud 19200 (VT58CTL_BAUD)".
    std::vector<std::string> origins;
};

// The defaults of --port, --baud, --parity, --stop and --address besides the command line: the
// environment's VT58CTL_PORT... first, then the [defaults] of the file.
struct Defaults {
    std::vector<std::pair<std::string, std::string>> environment; // VT58CTL_BAUD, 19200
    std::string file; // where the file is, for the messages
    std::optional<std::string> fileText; // nothing: there is no such file
    // The file is there but cannot be read as a small regular file: a command refuses to start.
    std::optional<std::string> fileError;
};
// The process's environment and $XDG_CONFIG_HOME/vt58ctl/defaults.ini (~/.config without it).
Defaults systemDefaults();

// The arguments after the program name; the error message when they are not usable.
std::optional<std::string> parseOptions(
    const std::vector<std::string>& args, Options& out, const Defaults& defaults = {});

// "1-247", "5", "1,3,10-12"; nothing unless every address lies from 1 to 247.

// What --help, the manual page and the completion say of each option.
std::vector<cli::OptionText> optionTexts();

std::string helpText();
std::string versionText();

} // namespace vt58::ctl
