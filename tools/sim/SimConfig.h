#pragma once
// Everything a simulator run is told: the module's registers, its faults and its line, from the
// command line at start and from "set" lines on standard input while it runs.

#include "RegisterBank.h"
#include "RequestHandler.h"

#include "host/OptionTable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt58::sim {

struct SimConfig {
    RegisterBank bank;
    Behaviour behaviour;
    int turnaroundMs = 5;
    int delayMs = 0;
    int splitMs = 0;
    double dropPercent = 0;
    double badCrcPercent = 0;
    bool noise = false;
    // Bytes to answer the next request with; 0 when no flood is armed.
    std::uint32_t floodBytes = 0;
    bool pacing = true;
    bool quiet = false;
    // Published names of the terminal: a COM number of the tool's port map, any link path.
    int com = 0;
    std::string link;
    std::optional<std::uint32_t> seed;
};

// Sets one named setting from its text; an error message when the name or the value is wrong.
std::optional<std::string> applySetting(SimConfig& config, std::string_view name, std::string_view value);

struct Arguments {
    SimConfig config;
    bool help = false;
};
// The command line (without the program name); an error message on the first bad argument.
std::optional<std::string> parseArguments(const std::vector<std::string>& args, Arguments& out);

// The module's state on one line, as the "show" command prints it.
std::string describe(const SimConfig& config);

// What --help, the manual page and the completion say of each option.
std::vector<host::OptionText> optionTexts();

std::string helpText();

// The temperature text of a register value in tenths: "open" for the error value.
std::string tenthsText(std::int16_t tenths, bool openIsError);

} // namespace vt58::sim
