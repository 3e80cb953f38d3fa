#include "master/Session.h"

#include "diag/Access.h"
#include "diag/PortHolders.h"

#include "comm/LineUrl.h"
#include "comm/NetworkSerial.h"
#include "comm/TermiosSerial.h"

#include <algorithm>
#include <string>

namespace vt58::master {

namespace {
// The exception of a module that has no register at some address of a request.
constexpr int IllegalDataAddress = 0x02;
// The number a --port PATH is bound to in the port map.
constexpr int PathPort = comm::PortMap::LastPort;

std::string fieldList(const std::vector<const Field*>& fields)
{
    std::string s;
    for (std::size_t i = 0; i < fields.size(); ++i)
        s += (i == 0 ? "" : i + 1 == fields.size() ? " and " : ", ") + std::string(fields[i]->name);
    return s;
}

// What the file system tells beyond the serial layer's cause: where a COM name leads, and the
// owner, group and mode that refused this user.
std::string detailOf(const comm::TermiosSerial::OpenFailure& failure, const std::optional<std::string>& path)
{
    using Cause = comm::TermiosSerial::Cause;
    if (!path)
        return {};
    if (failure.cause == Cause::Missing)
        return "; " + *path + " does not exist";
    if (failure.cause == Cause::NoPermission) {
        const auto facts = diag::accessFacts(*path);
        if (!facts)
            return {};
        const diag::AccessAdvice advice = diag::adviseAccess(*facts);
        return "; " + *path + ": " + advice.why + (advice.fix.empty() ? "" : "; fix: " + advice.fix);
    }
    return {};
}

const char* parityName(int parity)
{
    return parity == 1 ? "odd" : parity == 2 ? "even" : "none";
}
} // namespace

Session::Session(Bus& bus, const Target& target)
    : m_bus(bus)
    , m_target(target)
    , m_link(bus.sio, bus.clock)
    , m_address(target.address)
    , m_portName(target.port.value_or(""))
{
    m_link.setStopFlag(bus.stop);
    m_link.setTrace(bus.trace);
}

std::optional<Failure> Session::open()
{
    const std::string& name = m_portName;
    const std::string doctor = "run vt58ctl doctor --port " + name + " to see why";
    comm::PortMap* map = m_bus.map;
    std::int32_t number = 0;
    if (const auto n = comm::PortMap::parsePortName(name)) {
        number = *n;
        m_portName = "COM" + std::to_string(number);
        if (map) {
            const auto path = map->devicePath(number);
            if (!path)
                return Failure { exitcode::PortFailed,
                    m_portName
                        + " is not in the port map: give the device path with --port, or run vt58ctl doctor to list "
                          "the ports",
                    "port" };
            if (map->isConsole(*path))
                return Failure { exitcode::PortFailed,
                    m_portName + " is the system console (" + *path + "), which is never opened: choose another port",
                    "port" };
        }
    } else if (comm::LineUrl::looksLikeUrl(name) && map) {
        std::string error;
        if (!comm::LineUrl::parse(name, &error))
            return Failure { exitcode::Usage, "--port " + error, "port" };
        map->setPath(PathPort, name);
        number = PathPort;
    } else if (name.find('/') != std::string::npos && map) {
        if (map->isConsole(name))
            return Failure { exitcode::PortFailed,
                name + " is the system console, which is never opened: choose another port", "port" };
        map->setPath(PathPort, name);
        number = PathPort;
    } else {
        return Failure { exitcode::Usage, "--port takes COMn or a device path such as /dev/ttyUSB0, not '" + name + "'",
            "port" };
    }
    auto* net = dynamic_cast<comm::NetworkSerial*>(&m_bus.sio);
    if (net)
        net->setConnectTimeout(m_target.connectTimeoutMs);
    m_portNumber = number;
    const std::int32_t result = m_link.open(number, m_target.line);
    // A link text that looks like a URL is meant as a network line, a malformed one too: its
    // fault is the URL's, not a device's.
    const auto url = net ? net->urlText(number) : std::nullopt;
    m_networkLine = url.has_value();
    if (m_networkLine) {
        if (result == 0)
            return std::nullopt;
        const auto failure = net->connectFailure(number);
        if (failure.cause == comm::NetworkSerial::Cause::BadUrl) {
            const auto path = map ? map->devicePath(number) : std::nullopt;
            const std::string where = path && *path != m_portName ? m_portName + " (" + *path + ")" : m_portName;
            return Failure { exitcode::Usage, where + " is a link to a malformed URL: " + failure.detail, "port" };
        }
        return networkFailure(failure, *url);
    }
    // The serial layer of the machine names the cause; another one leaves it to doctor.
    const auto* termios = dynamic_cast<const comm::TermiosSerial*>(net ? &net->local() : &m_bus.sio);
    const auto failure = termios ? termios->openFailure(number) : comm::TermiosSerial::OpenFailure {};
    const std::string cause = comm::TermiosSerial::describe(failure);
    switch (result) {
    case 0:
        return std::nullopt;
    case comm::TermiosSerial::ErrBadPort:
        return Failure { exitcode::PortFailed, m_portName + " is not a port here: " + doctor, "port" };
    case comm::TermiosSerial::ErrBusy: {
        // The holder named once, plainly: its program, where /proc shows it, and its process.
        const std::string program
            = failure.holder ? diag::firstLine("/proc/" + std::to_string(failure.holder) + "/comm") : std::string();
        const std::string process = "process " + std::to_string(failure.holder);
        if (failure.holder)
            return Failure { exitcode::PortFailed,
                m_portName + " is held by " + (program.empty() ? process : program + " (" + process + ")")
                    + ": stop it, then try again",
                "port" };
        return Failure { exitcode::PortFailed,
            m_portName + " is held by another program: close it (run vt58ctl doctor --port " + m_portName
                + " to see which)",
            "port" };
    }
    case comm::TermiosSerial::ErrOpenFailed:
        if (failure.cause == comm::TermiosSerial::Cause::OwnTerminal
            || failure.cause == comm::TermiosSerial::Cause::Console)
            return Failure { exitcode::PortFailed,
                m_portName + " is " + cause + ", which is never opened: choose another port", "port" };
        return Failure { exitcode::PortFailed,
            "cannot open " + m_portName + " ("
                + (cause.empty() ? std::string("missing, no permission, or not a serial line") : cause)
                + detailOf(failure, map ? map->devicePath(number) : std::nullopt) + "): " + doctor,
            "port" };
    default:
        return Failure { exitcode::PortFailed,
            "cannot set " + m_portName + " to " + describeLine() + ": check that it is a serial adapter (" + doctor
                + ")",
            "port" };
    }
}

Failure Session::networkFailure(const comm::NetworkSerial::ConnectFailure& failure, const std::string& url) const
{
    using Cause = comm::NetworkSerial::Cause;
    std::string what = comm::NetworkSerial::describe(failure);
    if (what.empty())
        what = "the line does not open";
    std::string fix;
    switch (failure.cause) {
    case Cause::NotResolved:
        fix = ": check the host name";
        break;
    case Cause::Refused:
        fix = ": check the port number and that the server is running";
        break;
    case Cause::Rfc2217Refused:
        fix = ": a raw port is tcp://HOST:PORT";
        break;
    case Cause::SettingsRefused:
        fix = ": check that the server's serial port can run at " + describeLine();
        break;
    case Cause::TimedOut:
    case Cause::Unreachable:
        fix = ": check the address and the network (--connect-timeout gives a slow one longer)";
        break;
    default:
        break;
    }
    const std::string name = url == m_portName ? m_portName : m_portName + " (" + url + ")";
    return Failure { exitcode::PortFailed, "cannot connect to " + name + ": " + what + fix, "port" };
}

bool Session::isNetworkLine() const
{
    return m_networkLine || comm::LineUrl::looksLikeUrl(m_portName);
}

std::string Session::describeLine() const
{
    const PortSettings& l = m_link.isOpen() ? m_link.line() : m_target.line;
    return std::to_string(l.bitsPerSecond) + " bit/s, " + parityName(l.parityCode) + ", " + std::to_string(l.stopBits)
        + (l.stopBits == 1 ? " stop bit" : " stop bits");
}

std::string Session::describeTarget() const
{
    return (m_address == 0 ? std::string("any address") : "address " + std::to_string(m_address)) + ", "
        + describeLine();
}

std::string Session::optionsText() const
{
    const PortSettings& l = m_link.line();
    return "--address " + std::to_string(m_address) + " --baud " + std::to_string(l.bitsPerSecond) + " --parity "
        + parityName(l.parityCode) + " --stop " + std::to_string(l.stopBits);
}

Link::Result Session::call(const codec::Request& request)
{
    codec::Request r = request;
    r.anyAddress = m_address == 0;
    return m_link.transact(r, m_target.timeoutMs, m_target.retriesOr(Target::DefaultRetries));
}

std::optional<Failure> Session::read(const std::vector<const Field*>& fields, Values& values, int* responseMs)
{
    if (responseMs)
        *responseMs = 0;
    std::vector<const Field*> rest = fields;
    if (m_blockReads) {
        for (const Block& block : readBlocks(fields)) {
            const Link::Result r
                = call(codec::readRequest(static_cast<std::uint8_t>(m_address), block.first, block.count));
            if (r.status == Link::Status::Exception && r.exceptionCode == IllegalDataAddress && block.count > 1) {
                m_blockReads = false;
                break;
            }
            if (r.status != Link::Status::Answered)
                return failureOf(r, "the read of " + fieldList(block.fields));
            const auto regs = codec::registersOf(r.reply);
            for (const Field* f : block.fields) {
                values[f] = regs.at(f->reg - block.first);
                rest.erase(std::find(rest.begin(), rest.end(), f));
            }
            if (responseMs)
                *responseMs += r.elapsedMs;
        }
        if (m_blockReads)
            return std::nullopt;
    }
    for (const auto& shape : readShapes(rest)) {
        const auto count = static_cast<std::uint16_t>(shape.fields.size());
        const Link::Result r = call(codec::readRequest(static_cast<std::uint8_t>(m_address), shape.reg(), count));
        if (r.status != Link::Status::Answered)
            return failureOf(r, "the read of " + fieldList(shape.fields));
        const auto regs = codec::registersOf(r.reply);
        for (std::size_t i = 0; i < shape.fields.size(); ++i)
            values[shape.fields[i]] = regs.at(i);
        if (responseMs)
            *responseMs += r.elapsedMs;
    }
    return std::nullopt;
}

std::optional<Failure> Session::write(std::uint16_t reg, std::span<const std::uint16_t> values, const std::string& what)
{
    const Link::Result r = call(codec::writeRequest(static_cast<std::uint8_t>(m_address), reg, values));
    if (r.status != Link::Status::Answered)
        return failureOf(r, what);
    return std::nullopt;
}

std::optional<Failure> Session::moveTo(int address, const PortSettings& line)
{
    m_address = address;
    if (line == m_link.line())
        return std::nullopt;
    if (m_link.setLine(line) != 0)
        return Failure { exitcode::PortFailed,
            "cannot set " + m_portName + " to the module's new settings: run vt58ctl scan to find it", "port" };
    return std::nullopt;
}

Failure Session::failureOf(const Link::Result& r, const std::string& what) const
{
    const std::string attempts = std::to_string(r.attempts) + (r.attempts == 1 ? " attempt" : " attempts");
    switch (r.status) {
    case Link::Status::Answered:
        break;
    case Link::Status::Exception: {
        const std::string name = codec::exceptionName(r.exceptionCode);
        // A gateway answers for the line behind it: these say that line is down, or that no
        // module on it answered, which are the exits of a line that cannot be set up and of a
        // silent module, not a module's refusal.
        if (isNetworkLine() && r.exceptionCode == codec::exception::GatewayPathUnavailable)
            return { exitcode::PortFailed,
                "the gateway on " + m_portName + " cannot reach its serial line (exception 10, " + name
                    + "): check the gateway's serial port, or that the program serving it has its port",
                "exception: " + name };
        if (isNetworkLine() && r.exceptionCode == codec::exception::GatewayTargetFailed)
            return { exitcode::NoAnswer,
                "the gateway on " + m_portName + " had no answer to " + what + " (exception 11, " + name
                    + "): check the address, and the gateway's serial settings against the module's",
                "exception: " + name };
        return { exitcode::Exception,
            "the module refused " + what + " with exception " + std::to_string(r.exceptionCode) + " (" + name
                + "): check the field and value, and whether the module needs --settings-mode"
                + (isNetworkLine() ? ", or whether the gateway lets its clients write (vt58ctl serve --allow-writes)"
                                   : ""),
            "exception: " + name };
    }
    case Link::Status::BadCrc:
        return { exitcode::NoAnswer,
            "only replies with a wrong CRC to " + what + " from " + describeTarget() + " on " + m_portName + " after "
                + attempts
                + ": check the cable and the parity, and that no two modules share the address (vt58ctl scan --port "
                + m_portName + ")",
            "bad crc" };
    case Link::Status::Silent:
        if (r.neverQuiet)
            return { exitcode::NoAnswer,
                "the line never went quiet (" + std::to_string(r.noiseBytes) + " bytes in " + std::to_string(r.noiseMs)
                    + " ms): another master or noise on the line; " + what + " was not sent",
                "line never quiet" };
        if (r.lateBytes > 0)
            return { exitcode::NoAnswer,
                "no answer in time to " + what + " from " + describeTarget() + " on " + m_portName + " after "
                    + attempts + ": " + std::to_string(r.lateBytes)
                    + " bytes came that answered nothing, late replies or noise; raise --timeout for a module that "
                      "answers late, or check the wiring",
                "no answer" };
        if (r.disagreed)
            return { exitcode::NoAnswer,
                "no answer to " + what + " from " + describeTarget() + " on " + m_portName
                    + " that two reads agree on: late replies are on the line; raise --timeout for a module that "
                      "answers late",
                "no answer" };
        return { exitcode::NoAnswer,
            "no answer to " + what + " from " + describeTarget() + " on " + m_portName + " after " + attempts
                + ": check the wiring, the address and the line settings (vt58ctl scan finds the module)",
            "no answer" };
    case Link::Status::PortLost:
        if (isNetworkLine())
            return { exitcode::PortFailed,
                "the server of " + m_portName + " closed the connection: check the server and run again",
                "connection lost" };
        return { exitcode::PortFailed,
            m_portName + " hung up or refuses writes: plug the adapter back in and run again", "port lost" };
    case Link::Status::Interrupted:
        return { exitcode::Interrupted, "stopped during " + what + " as asked", "stopped" };
    }
    return { exitcode::Done, {}, {} };
}

} // namespace vt58::master
