#pragma once
// The serial layer on Linux terminals: port numbers go to devices through a PortMap, and an
// open port is held exclusively (lock file, flock, TIOCEXCL) until sio_close gives it back.
// The console, the process's own terminal and its standard streams are never opened.

#include "comm/PortMap.h"
#include "comm/SerialLayer.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vt58::comm {

class TermiosSerial : public SerialLayer {
public:
    // Results other than 0 and counts.
    enum Error : std::int32_t {
        ErrBadPort = -1, // number not mapped, or the port is not open here
        ErrOpenFailed = -2, // device missing, no permission, not a serial line, the console or our own terminal
        ErrBusy = -3, // held by another program, or already open here
        ErrBadParameter = -4, // baud code, mode word or line state out of range
        ErrIo = -5, // the driver refused the request
        ErrLost = -6, // the device hung up (unplugged); only sio_close helps
    };
    static constexpr std::uint32_t DefaultWriteTimeoutMs = 1000;

    // Why the last sio_open of a port failed, for a front end that names it to the user.
    enum class Cause {
        None, // it opened, or was never tried
        NotMapped,
        Missing,
        NoPermission,
        Busy,
        NotSerial,
        Console,
        OwnTerminal, // the process's controlling terminal or one of its standard streams
        Failed, // anything else; error tells
    };
    struct OpenFailure {
        Cause cause = Cause::None;
        int error = 0; // the errno behind it; 0 where the layer itself refused
        long holder = 0; // Busy: the process its lock file names, when known
    };
    // "missing (No such file or directory)", "held by another program (process 4242)", ...
    static std::string describe(const OpenFailure& failure);
    // Whether process pid has device (a real path) open, from procDir/PID/fd; nothing when
    // its open files cannot be read (another user's, without the rights to see them).
    static std::optional<bool> hasOpen(const std::string& procDir, long pid, const std::string& device);

    // What the file at a device's lock name tells of who holds the device. The open takes the
    // port over from all but Held, Writing and Unreadable; doctor says the same from this.
    struct LockVerdict {
        enum class State {
            None, // no file there
            Ours, // this process wrote it
            Held, // a live process that has the device open, or just wrote the lock
            Writing, // no process number yet, and young: its writer may still be filling it
            Unreadable, // it cannot be read here: it counts as held
            Stale, // a process that is gone or has not the device open, or no process at all
            NotALock, // a link, FIFO, folder...: no program's lock, never followed
        };
        State state = State::None;
        long pid = 0; // the process it names, when it names one
        bool verified = true; // Held: its open files were read and have the device
        // In words, after "names process N, " where it names one: "which is not running".
        std::string why;
        bool holds() const { return state == State::Held || state == State::Writing || state == State::Unreadable; }
    };
    // procDir/PID tells whether a process lives and what it has open.
    static LockVerdict judgeLock(
        const std::string& lockPath, const std::string& device, const std::string& procDir = "/proc");
    // LCK..<path below devDir, with / as _>: LCK..ttyUSB0, LCK..pts_3.
    static std::string lockPath(
        const std::string& lockDir, const std::string& device, const std::string& devDir = "/dev");

    // lockDir holds the LCK..<name> files; where it is not writable they are skipped.
    explicit TermiosSerial(PortMap map = PortMap::fromEnvironment(), std::string lockDir = "/run/lock");
    ~TermiosSerial() override;
    TermiosSerial(const TermiosSerial&) = delete;
    TermiosSerial& operator=(const TermiosSerial&) = delete;

    std::int32_t sio_open(std::int32_t port) override;
    std::int32_t sio_close(std::int32_t port) override;
    std::int32_t sio_ioctl(std::int32_t port, std::int32_t baudCode, std::int32_t mode) override;
    std::int32_t sio_flowctrl(std::int32_t port, std::int32_t mode) override;
    std::int32_t sio_DTR(std::int32_t port, std::int32_t mode) override;
    std::int32_t sio_RTS(std::int32_t port, std::int32_t mode) override;
    std::int32_t sio_getbaud(std::int32_t port) override;
    // 0 ms: a write hands over only what the driver takes at once.
    std::int32_t sio_SetWriteTimeouts(std::int32_t port, std::uint32_t totalTimeoutMs) override;
    std::int32_t sio_GetWriteTimeouts(std::int32_t port, std::uint32_t& totalTimeoutMs) override;
    // What waits, at most len bytes; 0 if nothing; ErrBadPort or ErrLost on a port that is
    // not open or has hung up. Never waits.
    std::int32_t sio_read(std::int32_t port, std::uint8_t* buf, std::int32_t len) override;
    // Never waits: input or a hang-up that the next read would see, else the port's descriptor.
    InputState inputState(std::int32_t port) override;
    // Blocks until input waits or timeoutMs pass; false also on a lost or closed port, and
    // when a signal arrives.
    bool waitForInput(std::int32_t port, std::int32_t timeoutMs) override;
    // The count handed over (less than len when the write timeout ran out); ErrBadPort or
    // ErrLost when nothing could go.
    std::int32_t sio_write(std::int32_t port, const std::uint8_t* buf, std::int32_t len) override;
    std::int32_t purge(std::int32_t port) override;

    PortMap& portMap() { return m_map; }
    bool isOpen(std::int32_t port) const { return m_ports.count(port) != 0; }
    // The device hung up since it was opened.
    bool isLost(std::int32_t port) const;
    // The lock file this object holds for the port, if any.
    std::optional<std::string> lockFile(std::int32_t port) const;
    OpenFailure openFailure(std::int32_t port) const;

private:
    struct Port {
        int fd = -1;
        std::string lockFile; // empty when none was taken
        std::uint32_t writeTimeoutMs = DefaultWriteTimeoutMs;
        bool lost = false;
    };
    Port* openPort(std::int32_t port);
    // The open port for a read or write of len bytes at buf, or why it cannot start:
    // ErrBadPort, ErrLost or ErrBadParameter.
    std::int32_t transferPort(std::int32_t port, const void* buf, std::int32_t len, Port*& p);
    std::int32_t takeLockFile(const std::string& device, std::string& lockFile, OpenFailure& failure);
    void release(Port& p);
    std::int32_t setModemLine(std::int32_t port, int line, std::int32_t mode);
    void checkHangUp(Port& p);

    PortMap m_map;
    std::string m_lockDir;
    std::map<std::int32_t, Port> m_ports;
    std::map<std::int32_t, OpenFailure> m_failures;
};

} // namespace vt58::comm
