#pragma once
// The baud-rate table: a rate's code in the serial layer is its row.

#include <array>
#include <cstdint>

namespace vt58::comm {

constexpr std::array<std::int32_t, 20> BaudTable = { 50, 75, 110, 134, 150, 300, 600, 1200, 1800,
    2400, 4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600 };

// The code of the rate, or -1 when the table does not have it.
std::int16_t BaudToCode(std::int32_t Baudrate);

// The rate of a code, or 0 when there is no such row.
std::int32_t CodeToBaud(int code);

} // namespace vt58::comm
