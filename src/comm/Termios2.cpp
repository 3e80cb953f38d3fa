/*
 * Reads and writes a terminal's settings with the kernel's own ioctls, so that rates outside the
 * fixed constants work too. Each change fetches the current settings, alters only its own bits and
 * writes them back, so setLine and setFlow can be called in either order without undoing each
 * other. Nothing is kept between calls, and failures come back as errno values.
 */
#include "comm/Termios2.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace vt58::comm::termios2 {

namespace {
struct Speed {
    int rate;
    unsigned code;
};
// Searched both ways: setLine goes from rate to code, getLine from code to rate.
constexpr Speed speeds[] = { { 50, B50 }, { 75, B75 }, { 110, B110 }, { 134, B134 }, { 150, B150 }, { 200, B200 },
    { 300, B300 }, { 600, B600 }, { 1200, B1200 }, { 1800, B1800 }, { 2400, B2400 }, { 4800, B4800 }, { 9600, B9600 },
    { 19200, B19200 }, { 38400, B38400 }, { 57600, B57600 }, { 115200, B115200 }, { 230400, B230400 },
    { 460800, B460800 }, { 921600, B921600 } };

int get(int fd, struct termios2& t)
{
    return ::ioctl(fd, TCGETS2, &t) == 0 ? 0 : errno;
}
int set(int fd, const struct termios2& t)
{
    // Success does not prove that the driver took every setting, which is why sio_ioctl reads the
    // line back with getLine.
    return ::ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno;
}
} // namespace

int probe(int fd)
{
    struct termios2 t { };
    return get(fd, t);
}

int flush(int fd)
{
    return ::ioctl(fd, TCFLSH, TCIOFLUSH) == 0 ? 0 : errno;
}

int setLine(int fd, const Line& line)
{
    // The range also guards the sizes table below, which is indexed by dataBits - 5: 8 bits pick
    // entry 3, CS8.
    if (line.rate <= 0 || line.dataBits < 5 || line.dataBits > 8)
        return EINVAL;
    struct termios2 t { };
    if (int e = get(fd, t))
        return e;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | INPCK | IMAXBEL);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    // These fields are cleared first because the new values are ORed in, and leftover bits would
    // blend into another size or rate.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
    static constexpr tcflag_t sizes[] = { CS5, CS6, CS7, CS8 };
    t.c_cflag |= sizes[line.dataBits - 5] | CLOCAL | CREAD;
    if (line.parity)
        t.c_cflag |= PARENB | (line.odd ? PARODD : 0);
    if (line.twoStopBits)
        t.c_cflag |= CSTOPB;
    // A rate without a constant of its own (7200) goes as a number; the input rate follows the output.
    tcflag_t code = BOTHER;
    for (const auto& s : speeds)
        if (s.rate == line.rate)
            code = s.code;
    t.c_cflag |= code;
    t.c_ospeed = t.c_ispeed = static_cast<speed_t>(line.rate);
    // With both at zero a read returns at once with whatever has arrived, even nothing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return set(fd, t);
}

int getLine(int fd, Line& line)
{
    struct termios2 t { };
    if (int e = get(fd, t))
        return e;
    // The kernel keeps c_ospeed current for every rate; the constant is the fallback.
    int rate = static_cast<int>(t.c_ospeed);
    // If no constant matches either, the rate stays at zero or below and 0 is still returned, so
    // callers check the rate themselves.
    if (rate <= 0) {
        for (const auto& s : speeds)
            if (s.code == (t.c_cflag & CBAUD))
                rate = s.rate;
    }
    line.rate = rate;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        line.dataBits = 5;
        break;
    case CS6:
        line.dataBits = 6;
        break;
    case CS7:
        line.dataBits = 7;
        break;
    default:
        line.dataBits = 8;
        break;
    }
    line.parity = (t.c_cflag & PARENB) != 0;
    line.odd = (t.c_cflag & PARODD) != 0;
    line.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    return 0;
}

int setFlow(int fd, bool hardware, bool software)
{
    struct termios2 t { };
    if (int e = get(fd, t))
        return e;
    // Both handshakes are cleared before either is set, so passing false twice turns flow control
    // off.
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (hardware)
        t.c_cflag |= CRTSCTS;
    if (software)
        t.c_iflag |= IXON | IXOFF;
    return set(fd, t);
}

} // namespace vt58::comm::termios2
