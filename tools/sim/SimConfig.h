#pragma once
// Everything a simulator run is told: the module's registers, its faults and its line, from the
// command line at start and from "set" lines on standard input while it runs.

#include "RegisterBank.h"
#include "RequestHandler.h"

#include "cli/OptionTable.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt58::sim {

// One module of a line given by --modules: its station address and hardware ID.
struct Station {
    int address = 1;
    std::uint16_t id = 0;
    bool operator==(const Station&) const = default;
};

// Where the module is served over TCP instead of on a pseudo-terminal (--listen).
struct Listen {
    std::string scheme; // "tcp" or "modbus-tcp"; empty: the pseudo-terminal
    std::string host; // a numeric address; empty: 127.0.0.1 and ::1
    int port = 0; // 0: one the system picks, printed at start
    bool enabled() const { return !scheme.empty(); }
};
// "tcp://127.0.0.1:5020", "modbus-tcp://[::1]:0", "tcp://:5020"; an error message otherwise.
std::optional<std::string> parseListen(std::string_view text, Listen& out);

struct SimConfig {
    // The module's registers; with several modules, what each one starts with but its address and ID.
    RegisterBank bank;
    // The modules on the line; empty for the one module of the bank.
    std::vector<Station> modules;
    Behaviour behaviour;
    int turnaroundMs = 5;
    // Each reply's delay beyond the turnaround: the steps first, one per reply, then delayMs, or
    // with a spread a delay at random from delayMs to delayMs + delaySpreadMs.
    int delayMs = 0;
    std::deque<int> delaySteps;
    int delaySpreadMs = 0;
    int splitMs = 0;
    double dropPercent = 0;
    double badCrcPercent = 0;
    bool noise = false;
    // Noise on the channel readings: evenly within plus or minus this many degrees.
    double noiseTemp = 0;
    // How long a channel's reading takes to reach a temperature given by set.
    int settleMs = 0;
    // Bytes to answer the next request with; 0 when no flood is armed.
    std::uint32_t floodBytes = 0;
    bool pacing = true;
    bool quiet = false;
    // Published names of the terminal: a COM number of the tool's port map, any link path.
    int com = 0;
    std::string link;
    Listen listen;
    std::optional<std::uint32_t> seed;
};

// Sets one named setting from its text; an error message when the name or the value is wrong.
std::optional<std::string> applySetting(SimConfig& config, std::string_view name, std::string_view value);
// Whether the setting is one of a module's registers rather than of the line or the faults.
bool isModuleSetting(std::string_view name);
// Sets a module setting (isModuleSetting) on one module's registers; an error message otherwise.
std::optional<std::string> applyModuleSetting(RegisterBank& bank, std::string_view name, std::string_view value);
// "ADDRESS:ID" (the ID in decimal or with 0x), as --modules and the add command take it.
std::optional<Station> parseStation(std::string_view text);
// The modules' list "1:14972,2:4242": addresses 1 to 247, each once; an error message otherwise.
std::optional<std::string> parseStations(std::string_view text, std::vector<Station>& out);
// The registers of a module at that station: the config's bank with its address and ID.
RegisterBank bankOf(const SimConfig& config, const Station& station);
// The registers of each module on the line at start.
std::vector<RegisterBank> moduleBanks(const SimConfig& config);

struct Arguments {
    SimConfig config;
    bool help = false;
};
// The command line (without the program name); an error message on the first bad argument.
std::optional<std::string> parseArguments(const std::vector<std::string>& args, Arguments& out);

// The module's state on one line, as the "show" command prints it.
std::string describe(const RegisterBank& bank);
std::string describe(const SimConfig& config);

// What --help, the manual page and the completion say of each option.
std::vector<cli::OptionText> optionTexts();

std::string helpText();

// The temperature text of a register value in tenths: "open" for the error value.
std::string tenthsText(std::int16_t tenths, bool openIsError);

} // namespace vt58::sim
