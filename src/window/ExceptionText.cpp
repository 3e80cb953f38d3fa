/*
 * Turns an exception code into its monitor text by searching a small table, and formats a code the
 * table lacks as two hexadecimal digits.
 */
#include "window/ExceptionText.h"

#include "codec/Rtu.h"

#include <cstdio>

namespace vt58::window {

namespace {
struct ExceptionLine {
    std::uint8_t code;
    const char* text;
};

constexpr ExceptionLine exceptionLines[] = {
    { codec::exception::IllegalFunction, "01 非法功能" },
    { codec::exception::IllegalAddress, "02 非法数据地址" },
    { codec::exception::IllegalValue, "03 非法数据值" },
    { codec::exception::DeviceFailure, "04 从站设备故障" },
};
} // namespace

std::string exceptionText(std::uint8_t code)
{
    for (const auto& l : exceptionLines)
        if (l.code == code)
            return l.text;
    // A byte needs at most two digits, so the text fits the buffer with room to spare.
    char buf[32];
    std::snprintf(buf, sizeof buf, "异常代码 %02X", code);
    return buf;
}

} // namespace vt58::window
