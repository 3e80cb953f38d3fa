// The kernel's termios2 lives here alone: <asm/termbits.h> clashes with <termios.h>.
#include "LineTermios.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace vt58::sim {

namespace {
// The BOTHER code carries no rate of its own, so the number comes from the separate speed field. A
// code without a case here, B0 included, falls back to that same field.
int rateOf(unsigned code, unsigned explicitRate)
{
    switch (code) {
    case BOTHER:
        return int(explicitRate);
    case B50:
        return 50;
    case B75:
        return 75;
    case B110:
        return 110;
    case B134:
        return 134;
    case B150:
        return 150;
    case B200:
        return 200;
    case B300:
        return 300;
    case B600:
        return 600;
    case B1200:
        return 1200;
    case B1800:
        return 1800;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    case B460800:
        return 460800;
    case B921600:
        return 921600;
    default:
        return int(explicitRate);
    }
}
} // namespace

std::optional<LineParams> readLineParams(int fd)
{
    struct termios2 t { };
    if (ioctl(fd, TCGETS2, &t) != 0)
        return std::nullopt;
    LineParams p;
    // With B9600 this gives 9600 whatever c_ospeed holds; with BOTHER and c_ospeed 43000 it gives
    // 43000.
    p.outputRate = rateOf(t.c_cflag & CBAUD, t.c_ospeed);
    // An input rate of B0 in the IBSHIFT bits means "same as the output rate".
    const unsigned in = (t.c_cflag >> IBSHIFT) & CBAUD;
    // The output rate has to be worked out before this line, because B0 copies it.
    p.inputRate = in == B0 ? p.outputRate : rateOf(in, t.c_ispeed);
    // CSIZE masks two bits, so after CS5, CS6 and CS7 the default can only be CS8.
    switch (t.c_cflag & CSIZE) {
    case CS5:
        p.dataBits = 5;
        break;
    case CS6:
        p.dataBits = 6;
        break;
    case CS7:
        p.dataBits = 7;
        break;
    default:
        p.dataBits = 8;
        break;
    }
    return p;
}

} // namespace vt58::sim
