#pragma once
// Line settings through the kernel's termios2 interface, which takes any rate in bit/s.
// Kept apart because the kernel's termios header clashes with the C library's.

namespace vt58::comm::termios2 {

struct Line {
    int rate = 0; // bit/s
    int dataBits = 8;
    bool parity = false;
    bool odd = false;
    bool twoStopBits = false;
};

// Raw mode, CLOCAL | CREAD, no flow control changes, reads that never wait, and the framing
// and rate of line. Returns 0 or an errno value.
int setLine(int fd, const Line& line);
// The line as the driver holds it now. Returns 0 or an errno value.
int getLine(int fd, Line& line);
// Hardware (RTS/CTS) and software (XON/XOFF) handshake. Returns 0 or an errno value.
int setFlow(int fd, bool hardware, bool software);
// Drops the driver's input and output queues. Returns 0 or an errno value.
int flush(int fd);
// 0 when fd is a terminal whose settings can be read, else an errno value.
int probe(int fd);

} // namespace vt58::comm::termios2
