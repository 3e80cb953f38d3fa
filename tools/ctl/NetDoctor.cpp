// doctor for a network line: which one step fails, the name, the connection or the module
// behind it. The machine's serial devices and their services have nothing to do with such a
// line, so none of that is looked at or advised.

#include "Common.h"
#include "Values.h"

#include "comm/LineUrl.h"
#include "comm/NetworkSerial.h"
#include "comm/TermiosSerial.h"
#include "device/Rates.h"
#include "device/Registers.h"

namespace vt58::ctl {

namespace {
// One diagnosis, whichever step failed: the cause goes to the JSON output only, the text to both
// formats, and the status becomes the exit status of the command. The default status is Done, so a
// failing verdict has to name its own.
struct Verdict {
    std::string cause; // a word for scripts: "not resolved", "refused", "timed out", ...
    std::string text; // one line: what failed and what to do
    int status = master::exitcode::Done;
};

// Turns the cause recorded by a failed connection into advice. BadUrl alone ends with the usage
// status, since the line was never a line; the other causes end with the status of a port that
// does not open.
Verdict connectVerdict(const comm::NetworkSerial::ConnectFailure& f, const comm::LineUrl& url)
{
    using Cause = comm::NetworkSerial::Cause;
    // The line's own wording of the failure. The cases below add their advice to it, except
    // Refused, which names the host and port itself.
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
    // None and Failed have no advice of their own and leave the switch for this line. The
    // description may be empty, and the verdict must still say something, so a fixed sentence
    // stands in for it.
    return { "failed", what.empty() ? std::string("the line does not open") : what, status };
}

// Where the sweep of the rates heard a module: its rate and station address.
struct Heard {
    int rate = 0;
    int address = 0;
};
// How a sweep ended. Done covers both a module heard and none heard, and the returned optional
// tells these two apart; Lost and Stopped come with no module.
enum class SweepEnd { Done, Lost, Stopped };

// rfc2217 carries our settings to the module's line: the probe that every module answers, at
// the settings asked first (a module at another address), then at every other rate.
std::optional<Heard> sweepRatesThrough(master::Session& s, const Options& o, SweepEnd& end)
{
    master::Link& link = s.link();
    // A copy taken before the first setLine: each step starts from it and changes the rate alone,
    // so the parity and stop bits stay those asked for.
    const master::PortSettings asked = link.line();
    // The asked rate goes first and is left out of the rest, so it is not probed twice. Asked
    // 9600, the list is 9600 and then the sweep's rates in their order without 9600.
    std::vector<int> rates { asked.bitsPerSecond };
    for (const int rate : sweepRates())
        if (rate != asked.bitsPerSecond)
            rates.push_back(rate);
    end = SweepEnd::Done;
    for (const int rate : rates) {
        master::PortSettings line = asked;
        line.bitsPerSecond = rate;
        // A rate the server refuses is one it cannot reach the module at either.
        if (const std::int32_t r = link.setLine(line); r != 0) {
            // A lost connection ends the sweep, as no later rate could be tried over it. Another
            // error from setLine only skips this rate.
            if (r == comm::TermiosSerial::ErrLost) {
                end = SweepEnd::Lost;
                return std::nullopt;
            }
            continue;
        }
        // No further attempts unless --retries asks for them, so a silent rate costs one timeout
        // and not several.
        const master::Link::Result r = link.transact(master::probeRequest(), o.timeoutMs, o.retriesOr(0));
        switch (r.status) {
        case master::Link::Status::Answered: {
            const auto regs = codec::registersOf(r.reply);
            // The second register of the probe's reply is taken as the module's address. A reply
            // with fewer than two registers falls back on its first byte, which in a Modbus RTU
            // frame is the station address.
            return Heard { rate, regs.size() > 1 ? regs[1] : r.reply[0] };
        }
        case master::Link::Status::Exception:
            // A module that refuses the probe has still been heard at this rate; an exception
            // reply carries no registers, so the address comes from the frame's first byte.
            return Heard { rate, r.reply[0] };
        case master::Link::Status::PortLost:
            end = SweepEnd::Lost;
            return std::nullopt;
        case master::Link::Status::Interrupted:
            end = SweepEnd::Stopped;
            return std::nullopt;
        // Silence and a damaged reply both mean that this rate is not the one, and the loop goes
        // on to the next.
        case master::Link::Status::Silent:
        case master::Link::Status::BadCrc:
            break;
        }
    }
    return std::nullopt;
}

// No module answered at the settings asked, on a line that carries our settings: which rate (or
// address) one answers at, or that none does at any.
Verdict sweptVerdict(master::Session& s, const Options& o, const std::string& notHere, std::optional<Heard>& heard)
{
    // Read before the sweep, which sets other rates on the same link; the comparison below needs
    // the rate the user asked for.
    const master::PortSettings asked = s.link().line();
    SweepEnd end = SweepEnd::Done;
    heard = sweepRatesThrough(s, o, end);
    // The two early ends are told before an empty result is looked at, because a sweep that was
    // cut short does not prove that no module answers.
    if (end == SweepEnd::Lost)
        return { "closed", "the server closed the connection during the sweep of the rates: check the server",
            master::exitcode::PortFailed };
    if (end == SweepEnd::Stopped)
        return { "stopped", "stopped during the sweep of the rates as asked", master::exitcode::Interrupted };
    if (!heard)
        return { "no answer",
            notHere + ", nor at any of " + std::string(device::PcRatesText)
                + " bit/s through the server: check the module's power, its wiring to the server, and its parity and "
                  "stop bits",
            master::exitcode::NoAnswer };
    // Collects only the options that differ from what was asked, each with a leading space. Asked
    // 9600 and address 5, heard at 19200 and address 7, it becomes " --baud 19200 --address 7".
    std::string give;
    if (heard->rate != asked.bitsPerSecond)
        give += " --baud " + std::to_string(heard->rate);
    // Address 0 reaches the one module under whatever address it has, so there is nothing to
    // correct then.
    if (o.address != 0 && heard->address != o.address)
        give += " --address " + std::to_string(heard->address);
    const std::string where = std::to_string(heard->rate) + " bit/s, address " + std::to_string(heard->address);
    // The probe was answered at the very rate and address asked for, though the read before it
    // failed. Other settings would not help, so the advice is about time and attempts.
    if (give.empty())
        return { "no answer",
            notHere + ", though one answers the detection probe at " + where
                + ": it answers late or seldom; raise --timeout or --retries",
            master::exitcode::NoAnswer };
    return { "no answer", notHere + "; one answers at " + where + ": run again with" + give,
        master::exitcode::NoAnswer };
}
} // namespace

// A linked URL is used as it is; without one, --port is parsed here. The port option must hold a
// value in both cases, since the output prints it.
int runNetworkDoctor(const Options& o, Context& c, const comm::LineUrl* linked)
{
    std::string error;
    const auto url = linked ? std::optional(*linked) : comm::LineUrl::parse(*o.port, &error);
    if (!url)
        return fail(c, master::exitcode::Usage, "--port " + error);
    Verdict v;
    bool connected = false;
    std::optional<std::uint16_t> id;
    std::optional<Heard> heard;
    master::Session s(c, o);
    if (const auto refused = s.open()) {
        // The recorded cause is only asked for when the port object is a network one and the
        // failure is that of a port that does not open. Any other failure keeps its own message
        // and exit status.
        const auto* net = dynamic_cast<const comm::NetworkSerial*>(&c.sio);
        v = net && refused->exitCode == master::exitcode::PortFailed
            ? connectVerdict(net->connectFailure(s.portNumber()), *url)
            : Verdict { "failed", refused->message, refused->exitCode };
    } else {
        connected = true;
        master::Values values;
        // Reading the ID register is the test of the module: it shows that the line, the settings
        // and the address all hold, and gives the ID to print.
        const master::Field* idField = &device::field(device::FieldId::id);
        const auto failure = s.read({ idField }, values);
        if (!failure) {
            id = values[idField];
            v = { "ok", "module " + std::to_string(*id) + " answers at address " + std::to_string(s.address()),
                master::exitcode::Done };
        } else if (failure->exitCode == master::exitcode::Exception) {
            // An exception is a reply, so the line and the address work and the verdict is ok. The
            // ID stays unknown and is null in the JSON.
            v = { "ok", "a module answers at address " + std::to_string(s.address()) + ", refusing the ID register",
                master::exitcode::Done };
        } else if (failure->exitCode == master::exitcode::PortFailed) {
            v = { "closed", "the server closed the connection at the first request: check that it serves this line",
                master::exitcode::PortFailed };
        } else if (url->carriesLineSettings()) {
            v = sweptVerdict(s, o, "connected, but no module answers at " + s.describeTarget(), heard);
        } else {
            // The server's settings hold on its line: no rate of ours could tell anything.
            const std::string where = url->kind == comm::LineUrl::Kind::ModbusTcp
                ? "check the gateway's serial side (its rate, parity and stop bits are the module's) and that unit id "
                  "(--address) "
                    + std::to_string(s.address()) + " is the module's station address"
                : "check the server's serial settings (a raw line runs at the server's rate, parity and stop bits, "
                  "which must be the module's; ours are not sent, so no sweep of rates can help) and the module's "
                  "address and wiring";
            v = { "no answer",
                "connected, but no module answers at address " + std::to_string(s.address()) + ": " + where,
                master::exitcode::NoAnswer };
        }
    }
    // The id is null unless the read succeeded, and answers_at is null unless the sweep heard a
    // module, so a script can tell unknown from a value.
    if (o.format == Format::Json) {
        c.out << "{\"line\": " << jsonString(*o.port) << ", \"kind\": " << jsonString(url->scheme())
              << ", \"connected\": " << (connected ? "true" : "false")
              << ", \"id\": " << (id ? std::to_string(*id) : std::string("null")) << ", \"answers_at\": "
              << (heard ? "{\"baud\": " + std::to_string(heard->rate)
                             + ", \"address\": " + std::to_string(heard->address) + "}"
                        : std::string("null"))
              << ", \"cause\": " << jsonString(v.cause) << ", \"text\": " << jsonString(v.text) << "}\n";
        return v.status;
    }
    c.out << "network line " << *o.port << (linked ? " (" + url->text() + ")" : std::string()) << ":\n";
    c.out << "    " << (connected ? "connected" : "not connected") << "\n";
    c.out << "    " << v.text << "\n";
    return v.status;
}

} // namespace vt58::ctl
