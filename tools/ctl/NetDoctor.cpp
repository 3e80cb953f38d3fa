// doctor for a network line: which one step fails, the name, the connection or the module
// behind it. The machine's serial devices and their services have nothing to do with such a
// line, so none of that is looked at or advised.

#include "Common.h"
#include "Values.h"

#include "comm/LineUrl.h"
#include "comm/NetworkSerial.h"
#include "device/Registers.h"

namespace vt58::ctl {

namespace {
struct Verdict {
    std::string cause; // a word for scripts: "not resolved", "refused", "timed out", ...
    std::string text; // one line: what failed and what to do
    int status = master::exitcode::Done;
};

Verdict connectVerdict(const comm::NetworkSerial::ConnectFailure& f, const comm::LineUrl& url)
{
    using Cause = comm::NetworkSerial::Cause;
    const std::string what = comm::NetworkSerial::describe(f);
    const int status = master::exitcode::PortFailed;
    switch (f.cause) {
    case Cause::NotResolved:
        return { "not resolved", what + ": check the host name, or give the server's address", status };
    case Cause::Refused:
        return { "refused",
            "nothing listens on port " + std::to_string(url.port) + " of " + url.host
                + ": check the port number and that the server is running",
            status };
    case Cause::TimedOut:
        return { "timed out",
            what
                + ": check the address and the network between (a firewall that drops, a server switched off); "
                  "--connect-timeout gives a slow network longer",
            status };
    case Cause::Unreachable:
        return { "unreachable", what + ": check the address and this machine's network", status };
    case Cause::Rfc2217Refused:
        return { "rfc2217 refused",
            what + " (a port in raw mode is tcp://HOST:PORT, a Modbus TCP gateway modbus-tcp://HOST)", status };
    case Cause::SettingsRefused:
        return { "settings refused", what + ": check that the server's serial port can run at these settings", status };
    case Cause::BadUrl:
        return { "not a line", what, master::exitcode::Usage };
    case Cause::None:
    case Cause::Failed:
        break;
    }
    return { "failed", what.empty() ? std::string("the line does not open") : what, status };
}
} // namespace

int runNetworkDoctor(const Options& o, Context& c)
{
    std::string error;
    const auto url = comm::LineUrl::parse(*o.port, &error);
    if (!url)
        return fail(c, master::exitcode::Usage, "--port " + error);
    Verdict v;
    bool connected = false;
    std::optional<std::uint16_t> id;
    master::Session s(c, o);
    if (const auto refused = s.open()) {
        const auto* net = dynamic_cast<const comm::NetworkSerial*>(&c.sio);
        v = net && refused->exitCode == master::exitcode::PortFailed
            ? connectVerdict(net->connectFailure(s.portNumber()), *url)
            : Verdict { "failed", refused->message, refused->exitCode };
    } else {
        connected = true;
        master::Values values;
        const master::Field* idField = &device::field(device::FieldId::id);
        const auto failure = s.read({ idField }, values);
        if (!failure) {
            id = values[idField];
            v = { "ok", "module " + std::to_string(*id) + " answers at address " + std::to_string(s.address()),
                master::exitcode::Done };
        } else if (failure->exitCode == master::exitcode::Exception) {
            v = { "ok", "a module answers at address " + std::to_string(s.address()) + ", refusing the ID register",
                master::exitcode::Done };
        } else if (failure->exitCode == master::exitcode::PortFailed) {
            v = { "closed", "the server closed the connection at the first request: check that it serves this line",
                master::exitcode::PortFailed };
        } else {
            const std::string where = url->kind == comm::LineUrl::Kind::ModbusTcp
                ? "check the gateway's serial side (its rate, parity and stop bits are the module's) and that unit id "
                  "(--address) "
                    + std::to_string(s.address()) + " is the module's station address"
                : "check the server's serial settings (a raw line runs at the server's rate, parity and stop bits, "
                  "which must be the module's) and the module's address and wiring";
            v = { "no answer",
                "connected, but no module answers at address " + std::to_string(s.address()) + ": " + where,
                master::exitcode::NoAnswer };
        }
    }
    if (o.format == Format::Json) {
        c.out << "{\"line\": " << jsonString(*o.port) << ", \"kind\": " << jsonString(url->scheme())
              << ", \"connected\": " << (connected ? "true" : "false")
              << ", \"id\": " << (id ? std::to_string(*id) : std::string("null"))
              << ", \"cause\": " << jsonString(v.cause) << ", \"text\": " << jsonString(v.text) << "}\n";
        return v.status;
    }
    c.out << "network line " << *o.port << ":\n";
    c.out << "    " << (connected ? "connected" : "not connected") << "\n";
    c.out << "    " << v.text << "\n";
    return v.status;
}

} // namespace vt58::ctl
