#pragma once
// The serial library the serial port object drives, by port number (COM1 = 1).
// Every routine returns 0 for success unless it says otherwise.

#include <cstdint>

namespace vt58::comm {

// Mode word bits (third argument of sio_ioctl).
constexpr int BIT_8 = 3;
constexpr int STOP_1 = 0;
constexpr int STOP_2 = 4;
constexpr int P_NONE = 0;
constexpr int P_ODD = 8;
constexpr int P_EVEN = 24;
// Flow word bits (second argument of sio_flowctrl).
constexpr int FLOW_HW = 3;
constexpr int FLOW_SW = 12;

class SerialLayer {
public:
    virtual ~SerialLayer() = default;

    // 0: the port is open and held by this process.
    virtual std::int32_t sio_open(std::int32_t port) = 0;
    // Harmless on a port that is not open.
    virtual std::int32_t sio_close(std::int32_t port) = 0;
    virtual std::int32_t sio_ioctl(std::int32_t port, std::int32_t baudCode, std::int32_t mode) = 0;
    virtual std::int32_t sio_flowctrl(std::int32_t port, std::int32_t mode) = 0;
    virtual std::int32_t sio_DTR(std::int32_t port, std::int32_t mode) = 0;
    virtual std::int32_t sio_RTS(std::int32_t port, std::int32_t mode) = 0;
    // The line's present rate in bit/s; positive for an open port.
    virtual std::int32_t sio_getbaud(std::int32_t port) = 0;
    virtual std::int32_t sio_SetWriteTimeouts(std::int32_t port, std::uint32_t totalTimeoutMs) = 0;
    virtual std::int32_t sio_GetWriteTimeouts(std::int32_t port, std::uint32_t& totalTimeoutMs) = 0;
    // Returns at once with the number of bytes copied, oldest first; 0 or less: nothing.
    virtual std::int32_t sio_read(std::int32_t port, std::uint8_t* buf, std::int32_t len) = 0;
    // Returns when all bytes are handed over or the write timeout has passed: the count written.
    virtual std::int32_t sio_write(std::int32_t port, const std::uint8_t* buf, std::int32_t len) = 0;

    // Whether a read now would take bytes or see a hang-up not yet seen, and else the
    // descriptor that becomes readable when one would (-1: none, as on a closed or lost port).
    // For a poll timer that leaves out ticks that would do nothing; a layer that cannot tell
    // says there is input, so that every tick is taken.
    struct InputState {
        bool waiting = true;
        int descriptor = -1;
    };
    virtual InputState inputState(std::int32_t port)
    {
        (void)port;
        return {};
    }

    // Drops what the line holds both ways: bytes received and not read, bytes written and not
    // sent yet. 0 for success; a layer that holds nothing of its own has nothing to drop.
    virtual std::int32_t purge(std::int32_t port)
    {
        (void)port;
        return 0;
    }

    // Waits until input is waiting on an open port or timeoutMs have passed, for front ends
    // that wait for a reply instead of polling on a timer. True when input is waiting.
    virtual bool waitForInput(std::int32_t port, std::int32_t timeoutMs)
    {
        (void)port;
        (void)timeoutMs;
        return true;
    }

    // Whether the line settings given to a port reach the line it stands for: not on a network
    // line whose server keeps its own (a raw TCP port in front of a serial line).
    virtual bool carriesLineSettings(std::int32_t port)
    {
        (void)port;
        return true;
    }

    // Whether the line hands over whole frames of its own framing (Modbus TCP), so that no
    // silence is needed to part one from the next: the gateway keeps the serial line's timing.
    virtual bool keepsFrames(std::int32_t port)
    {
        (void)port;
        return false;
    }
};

} // namespace vt58::comm
