#pragma once
// Lists of station addresses as the command lines and the trend's connection bar take them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt58::master {

// "1,2,5-8": addresses 1 to 247, each once, in the order given; nothing for anything else.
std::optional<std::vector<int>> parseAddressList(std::string_view text);
// The same form back, runs of three or more as ranges: {1,2,5,6,7} gives "1,2,5-7".
std::string addressListText(const std::vector<int>& addresses);

} // namespace vt58::master
