#pragma once
// The module that a command talks to: its port, station address and line settings, the
// requests of a field set in the window's shapes, and failures worded with what to do.

#include "master/Link.h"
#include "master/Shapes.h"

#include "comm/NetworkSerial.h"
#include "comm/PortMap.h"
#include "comm/SerialLayer.h"
#include "host/Clock.h"

#include <atomic>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vt58::master {

// The exit status of a program that ends on a failure of its session.
namespace exitcode {
constexpr int Done = 0;
constexpr int FileError = 1;
constexpr int Usage = 2;
constexpr int PortFailed = 3;
constexpr int NoAnswer = 4;
constexpr int Exception = 5;
constexpr int Mismatch = 6;
constexpr int BrokerRefused = 7;
constexpr int Interrupted = 130;
} // namespace exitcode

// What a session reaches its module through.
struct Bus {
    Bus(comm::SerialLayer& s, host::Clock& c)
        : sio(s)
        , clock(c)
    {
    }
    comm::SerialLayer& sio;
    host::Clock& clock;
    // Where COMn and device paths are looked up; without one only COMn is taken, as is.
    comm::PortMap* map = nullptr;
    // Set when the user asks to stop; a wait in progress then ends.
    const std::atomic<bool>* stop = nullptr;
    // Hears every frame of the session's link (vt58ctl --verbose).
    Link::Trace trace;
};

// Which module a session talks to, and how.
struct Target {
    std::optional<std::string> port; // "COM3", a device path or a network line's URL
    PortSettings line;
    int address = 1; // 0: whichever module is alone on the line
    int timeoutMs = 0; // 0: from the frames' wire time
    std::optional<int> retries;
    // How long a network line may take to resolve its host and connect.
    int connectTimeoutMs = comm::NetworkSerial::DefaultConnectTimeoutMs;

    static constexpr int DefaultRetries = 2;
    int retriesOr(int fallback) const { return retries.value_or(fallback); }
};

using Values = std::map<const Field*, std::uint16_t>;

struct Failure {
    int exitCode;
    std::string message; // one line: what happened, then what to do
    std::string brief; // a status word for logs: "no answer", "bad crc", "exception: ..."
};

class Session {
public:
    Session(Bus& bus, const Target& target);

    std::optional<Failure> open();
    Link& link() { return m_link; }
    int address() const { return m_address; }
    // "COM3", the device path or the URL given.
    const std::string& portName() const { return m_portName; }
    // The serial layer's number of the port, once open() has looked it up (0 before).
    std::int32_t portNumber() const { return m_portNumber; }
    // "9600 bit/s, none, 1 stop bit"
    std::string describeLine() const;
    // "address 1, 9600 bit/s, none, 1 stop bit"
    std::string describeTarget() const;
    // The options that reach the module now: "--address 1 --baud 9600 --parity none --stop 1".
    std::string optionsText() const;

    Link::Result call(const codec::Request& request);
    // Neighbouring fields in one request; after a module refuses such a block as an illegal
    // address, the window's requests for the rest of the session. responseMs, when given, gets
    // the sum of the replies' response times.
    std::optional<Failure> read(const std::vector<const Field*>& fields, Values& values, int* responseMs = nullptr);
    std::optional<Failure> write(std::uint16_t reg, std::span<const std::uint16_t> values, const std::string& what);
    // Talks to the module at these settings from now on.
    std::optional<Failure> moveTo(int address, const PortSettings& line);
    Failure failureOf(const Link::Result& result, const std::string& what) const;
    // The port is a network line (tcp://, modbus-tcp://).
    bool isNetworkLine() const;

private:
    Failure networkFailure(const comm::NetworkSerial::ConnectFailure& failure, const std::string& url) const;

    Bus& m_bus;
    const Target& m_target;
    Link m_link;
    int m_address;
    std::string m_portName;
    std::int32_t m_portNumber = 0;
    // Its map entry named a network line at the last open.
    bool m_networkLine = false;
    bool m_blockReads = true;
};

} // namespace vt58::master
