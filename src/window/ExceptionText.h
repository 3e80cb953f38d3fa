#pragma once
// The monitor pane's line for an exception reply.

#include <cstdint>
#include <string>

namespace vt58::window {

// "02 非法数据地址"; "异常代码 0C" for a code the window has no text for.
std::string exceptionText(std::uint8_t code);

} // namespace vt58::window
