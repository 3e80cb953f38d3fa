#pragma once
// The module that a command talks to: its port, station address and line settings, the
// requests of a field set in the window's shapes, and failures worded with what to do.

#include "Commands.h"
#include "Link.h"
#include "Shapes.h"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vt58::ctl {

using Values = std::map<const Field*, std::uint16_t>;

struct Failure {
    int exitCode;
    std::string message; // one line: what happened, then what to do
    std::string brief; // a status word for logs: "no answer", "bad crc", "exception: ..."
};

class Session {
public:
    Session(Context& context, const Options& options);

    std::optional<Failure> open();
    Link& link() { return m_link; }
    int address() const { return m_address; }
    // "COM3" or the device path given.
    const std::string& portName() const { return m_portName; }
    // "9600 bit/s, none, 1 stop bit"
    std::string describeLine() const;
    // "address 1, 9600 bit/s, none, 1 stop bit"
    std::string describeTarget() const;
    // The options that reach the module now: "--address 1 --baud 9600 --parity none --stop 1".
    std::string optionsText() const;

    Link::Result call(const Request& request);
    // responseMs, when given, gets the sum of the replies' response times.
    std::optional<Failure> read(const std::vector<const Field*>& fields, Values& values, int* responseMs = nullptr);
    std::optional<Failure> write(std::uint16_t reg, std::span<const std::uint16_t> values, const std::string& what);
    // Talks to the module at these settings from now on.
    std::optional<Failure> moveTo(int address, const LineSettings& line);
    Failure failureOf(const Link::Result& result, const std::string& what) const;

private:
    Context& m_context;
    const Options& m_options;
    Link m_link;
    int m_address;
    std::string m_portName;
};

} // namespace vt58::ctl
