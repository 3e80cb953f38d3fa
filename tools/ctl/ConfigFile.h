#pragma once
// vt58ctl --config FILE: a command line kept in a file, as a station's service runs it.
//
// The first line that is not blank or a comment holds the command and its arguments, split at
// blanks ("watch", "apply line7.ini"); each further line one long option, as "port /dev/ttyUSB0",
// "port=/dev/ttyUSB0" or "--port /dev/ttyUSB0", and a flag alone ("verbose"). The value is the
// rest of the line, blanks inside it kept. A line whose first character that is not a blank is
// # is a comment.

#include "cli/OptionTable.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vt58::ctl {

// One word of the command line that a file gives, with where it stands: "FILE line 3".
struct ConfigWord {
    std::string arg; // "watch", "--port=/dev/ttyUSB0", "--verbose"
    std::string where;
};

// A file is a few dozen lines.
constexpr std::size_t MaxConfigBytes = 64 * 1024;

// The file's words, checked against the options: an unknown option, a short one, a value
// missing or a password kept in the file is an error naming the file and line (and never the
// value, which may be a secret under a mistyped name).
std::variant<std::vector<ConfigWord>, std::string> readConfigFile(
    const std::string& path, const std::vector<cli::OptionText>& options);

} // namespace vt58::ctl
