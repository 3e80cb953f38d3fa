/*
 * Converts between rates and their rows in BaudTable, by search one way and a checked index the
 * other: 9600 is code 12.
 */
#include "comm/Global.h"

namespace vt58::comm {

std::int16_t BaudToCode(std::int32_t Baudrate)
{
    for (std::size_t i = 0; i < BaudTable.size(); ++i)
        if (BaudTable[i] == Baudrate)
            return static_cast<std::int16_t>(i);
    return -1;
}

std::int32_t CodeToBaud(int code)
{
    if (code < 0 || code >= static_cast<int>(BaudTable.size()))
        return 0;
    return BaudTable[static_cast<std::size_t>(code)];
}

} // namespace vt58::comm
