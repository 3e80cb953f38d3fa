#pragma once
// vt58-trend's command line: what to poll (or which log to review) and where to log it.

#include "Poller.h"

#include "cli/OptionTable.h"
#include "comm/NetworkSerial.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vt58::trend {

struct TrendOptions {
    std::optional<std::string> port; // polling starts at once when given
    std::optional<master::PortSettings> line;
    std::optional<std::vector<int>> addresses;
    std::optional<int> intervalMs;
    int connectTimeoutMs = comm::NetworkSerial::DefaultConnectTimeoutMs;
    std::optional<std::string> csv; // the log that every sample is appended to
    std::optional<std::string> review; // a log to open for review
    std::optional<std::string> exportTo; // the review's charts drawn into this PNG or SVG file, no window
    std::optional<std::pair<int, int>> size; // of that picture, in pixels
    bool help = false;
    bool version = false;
};

// Nothing when the arguments are good, else the message in a line.
std::optional<std::string> parseTrendOptions(const std::vector<std::string>& args, TrendOptions& out);
// What --help, the manual page and the completion say of each option.
std::vector<cli::OptionText> optionTexts();
std::string trendHelpText();

} // namespace vt58::trend
