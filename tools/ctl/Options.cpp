#include "Options.h"

#include "comm/Global.h"
#include "device/Registers.h"

#include <charconv>
#include <cmath>
#include <set>

namespace vt58::ctl {

namespace {
std::optional<long> wholeNumber(const std::string& s, long lo, long hi)
{
    long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi)
        return std::nullopt;
    return v;
}

std::optional<Command> commandOf(const std::string& s)
{
    if (s == "read")
        return Command::Read;
    if (s == "write")
        return Command::Write;
    if (s == "save")
        return Command::Save;
    if (s == "apply")
        return Command::Apply;
    if (s == "scan")
        return Command::Scan;
    if (s == "watch")
        return Command::Watch;
    if (s == "doctor")
        return Command::Doctor;
    if (s == "help")
        return Command::Help;
    return std::nullopt;
}

const char* nameOf(Command c)
{
    switch (c) {
    case Command::Read:
        return "read";
    case Command::Write:
        return "write";
    case Command::Save:
        return "save";
    case Command::Apply:
        return "apply";
    case Command::Scan:
        return "scan";
    case Command::Watch:
        return "watch";
    case Command::Doctor:
        return "doctor";
    default:
        return "";
    }
}
} // namespace

std::optional<std::vector<int>> parseAddressList(const std::string& text)
{
    std::vector<int> out;
    std::set<int> seen;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string piece = text.substr(at, comma - at);
        const std::size_t dash = piece.find('-');
        const auto lo = wholeNumber(piece.substr(0, dash), 1, 247);
        const auto hi = dash == std::string::npos ? lo : wholeNumber(piece.substr(dash + 1), 1, 247);
        if (!lo || !hi || *hi < *lo)
            return std::nullopt;
        for (long a = *lo; a <= *hi; ++a)
            if (seen.insert(static_cast<int>(a)).second)
                out.push_back(static_cast<int>(a));
        at = comma + 1;
    }
    return out;
}

std::optional<std::string> parseOptions(const std::vector<std::string>& args, Options& out)
{
    std::optional<Command> command;
    std::set<std::string> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (a.size() < 2 || a.compare(0, 2, "--") != 0 || a == "--") {
            if (a == "-h") {
                out.command = Command::Help;
                return std::nullopt;
            }
            if (!command) {
                command = commandOf(a);
                if (!command)
                    return "unknown command '" + a + "'";
            } else {
                out.args.push_back(a);
            }
            continue;
        }
        std::string value;
        bool hasValue = false;
        if (const auto eq = a.find('='); eq != std::string::npos) {
            value = a.substr(eq + 1);
            a.resize(eq);
            hasValue = true;
        }
        if (a == "--help") {
            out.command = Command::Help;
            return std::nullopt;
        }
        if (a == "--version") {
            out.command = Command::Version;
            return std::nullopt;
        }
        if (a == "--settings-mode") {
            if (hasValue)
                return "--settings-mode takes no value";
            out.settingsMode = true;
            given.insert(a);
            continue;
        }
        if (a == "--mqtt-password")
            return "--mqtt-password is refused: a password on the command line shows in ps; give "
                   "--mqtt-password-file FILE (a file only you may read) or set VT58_MQTT_PASSWORD";
        if (isMqttOption(a)) {
            if (!hasValue) {
                if (i + 1 >= args.size())
                    return a + " needs a value";
                value = args[++i];
            }
            if (auto error = parseMqttOption(a, value, out.mqtt))
                return error;
            continue;
        }
        static const std::set<std::string> valued = { "--port", "--baud", "--parity", "--stop", "--address",
            "--timeout", "--retries", "--format", "--report", "--addresses", "--interval", "--count", "--csv" };
        if (!valued.count(a))
            return "unknown option '" + a + "'";
        if (!hasValue) {
            if (i + 1 >= args.size())
                return a + " needs a value";
            value = args[++i];
        }
        given.insert(a);
        if (a == "--port") {
            if (value.empty())
                return "--port needs COMn or a device path";
            out.port = value;
        } else if (a == "--baud") {
            const auto v = wholeNumber(value, 1, 10000000);
            if (!v)
                return "--baud takes a rate in bit/s, such as 9600";
            if (comm::BaudToCode(static_cast<std::int32_t>(*v)) < 0)
                return "the PC side cannot run at " + value
                    + " bit/s: use 300 600 1200 2400 4800 9600 19200 38400 57600 or 115200";
            out.line.baud = static_cast<int>(*v);
        } else if (a == "--parity") {
            const auto code = device::parseValue(device::field(device::FieldId::parity), value);
            if (!code)
                return "--parity takes none, odd or even";
            out.line.parity = *code;
        } else if (a == "--stop") {
            // A module at 1.5 stop bits is talked to with 2.
            if (value == "1")
                out.line.stopBits = 1;
            else if (value == "2" || value == "1.5")
                out.line.stopBits = 2;
            else
                return "--stop takes 1 or 2";
        } else if (a == "--address") {
            const auto v = wholeNumber(value, 0, 247);
            if (!v)
                return "--address takes a station address from 1 to 247 (0: the one module on the line)";
            out.address = static_cast<int>(*v);
        } else if (a == "--timeout") {
            const auto v = wholeNumber(value, 1, 600000);
            if (!v)
                return "--timeout takes milliseconds, 1 or more";
            out.timeoutMs = static_cast<int>(*v);
        } else if (a == "--retries") {
            const auto v = wholeNumber(value, 0, 100);
            if (!v)
                return "--retries takes a count from 0 to 100";
            out.retries = static_cast<int>(*v);
        } else if (a == "--format") {
            if (value == "table")
                out.format = Format::Table;
            else if (value == "json")
                out.format = Format::Json;
            else if (value == "csv")
                out.format = Format::Csv;
            else
                return "--format takes table, json or csv";
        } else if (a == "--report") {
            out.report = value;
        } else if (a == "--addresses") {
            const auto list = parseAddressList(value);
            if (!list)
                return "--addresses takes addresses from 1 to 247, such as 1-247 or 1,5,10-20";
            out.addresses = *list;
        } else if (a == "--interval") {
            const auto n = device::parseNumber(value);
            if (!n || *n < 0.05 || *n > 86400)
                return "--interval takes seconds, from 0.05 to 86400";
            out.intervalS = *n;
        } else if (a == "--count") {
            const auto v = wholeNumber(value, 1, 1000000000);
            if (!v)
                return "--count takes a number of samples, 1 or more";
            out.count = *v;
        } else if (a == "--csv") {
            out.csv = value;
        }
    }
    if (!command)
        return "no command given";
    out.command = *command;

    const std::string cmd = nameOf(out.command);
    auto onlyFor
        = [&](const std::string& option, std::initializer_list<Command> commands) -> std::optional<std::string> {
        if (!given.count(option))
            return std::nullopt;
        for (auto c : commands)
            if (c == out.command)
                return std::nullopt;
        return option + " does not go with " + cmd;
    };
    for (const auto& check :
        { onlyFor("--settings-mode", { Command::Write, Command::Apply }), onlyFor("--report", { Command::Apply }),
            onlyFor("--addresses", { Command::Scan }), onlyFor("--interval", { Command::Watch }),
            onlyFor("--count", { Command::Watch }), onlyFor("--csv", { Command::Watch }) })
        if (check)
            return check;
    if (auto error = checkMqttOptions(out.mqtt, out.command == Command::Watch))
        return error;

    switch (out.command) {
    case Command::Read:
        break;
    case Command::Write:
        if (out.args.empty())
            return "write needs FIELD=VALUE, such as ch1.type=J";
        break;
    case Command::Save:
    case Command::Apply:
        if (out.args.size() != 1)
            return cmd + " needs one profile FILE";
        break;
    case Command::Scan:
        if (given.count("--addresses") && !out.port)
            return "--addresses needs --port";
        if (out.port && out.addresses.empty())
            out.addresses = *parseAddressList("1-247");
        [[fallthrough]];
    case Command::Watch:
    case Command::Doctor:
        if (!out.args.empty())
            return cmd + " takes no argument '" + out.args.front() + "'";
        break;
    default:
        break;
    }
    const bool needsPort = out.command == Command::Read || out.command == Command::Write || out.command == Command::Save
        || out.command == Command::Apply || out.command == Command::Watch;
    if (needsPort && !out.port)
        return cmd + " needs --port COMn or a device path (vt58ctl scan finds the module)";
    return std::nullopt;
}

std::string versionText()
{
    return "vt58ctl 1.2.0\n";
}

std::string helpText()
{
    return R"(Usage: vt58ctl COMMAND [ARGUMENT]... [OPTION]...
Configures, verifies, scans and logs VT58 thermocouple modules over Modbus RTU.

Commands:
  read [FIELD]...          read fields (all of them by default)
  write FIELD=VALUE...     check every value, write, then read each field back
  save FILE                save the module's settings as a profile (INI, section [module])
  apply FILE               write and verify a profile, as write does
  scan                     without --port: look for modules on COM1 to COM16 at every rate
                           with --port: read the hardware ID at each of --addresses
  watch                    log both channel temperatures and the module temperature
  doctor                   list the serial devices, why one does not open, and the fix

Fields: address baud parity stop ch1.type ch2.type ch1.offset ch2.offset (read and write),
  ch1.temp ch2.temp module.temp id (read only).
Values: baud in bit/s (300 600 1200 2400 4800 9600 19200 38400 57600 115200), parity
  none|odd|even, stop 1|1.5|2, types K J R S T E B N, offsets -12.8 to 12.7 and temperatures in
  degrees C with one decimal ("open" for a broken thermocouple), address 1 to 247.

Options:
  --port COMn|PATH         a COM number of the port map, or a device path such as
                           /dev/serial/by-id/...; the system console is refused
  --baud RATE              the PC side's rate [9600]
  --parity none|odd|even   [none]
  --stop 1|2               [1]; a module at 1.5 stop bits is talked to with 2
  --address N              the module's station address [1]; 0 reaches the one module on
                           the line under whatever address it has
  --timeout MS             wait for each reply, counted from the write [the request's and
                           the reply's wire time, plus 10 ms turnaround, plus 100 ms]
  --retries N              further attempts on silence or a bad CRC [2; scan 0]
  --format table|json|csv  [table]
  --settings-mode          (write, apply) send the settings-mode command first
  --report FILE.csv        (apply) append a row per module: time, port, ID, old and new
                           values, pass or fail and why
  --addresses LIST         (scan) such as 1-247 [1-247] or 1,5,10-20
  --interval S             (watch) seconds between samples [1]
  --count N                (watch) stop after N samples [until Ctrl+C]
  --csv FILE               (watch) append each sample to FILE as it is taken
  --mqtt URL               (watch) publish each sample to an MQTT broker, mqtt://HOST[:PORT]
                           [1883] or mqtts://HOST[:PORT] [8883] for TLS
  --mqtt-topic PREFIX      (watch) topics under PREFIX [vt58/<host name>]
  --mqtt-spool FILE        (watch) samples the broker has not taken yet
                           [$XDG_STATE_HOME/vt58ctl/spool-<port>.jsonl]
  --mqtt-spool-max N       (watch) keep at most N samples, dropping the oldest [1000000]
  --mqtt-ca FILE           (watch) the CA that signed the broker's certificate [the system's]
  --mqtt-cert FILE         (watch) the client certificate, with --mqtt-key FILE its key
  --mqtt-user NAME         (watch) the login; its password from --mqtt-password-file FILE
                           (only you may read it) or VT58_MQTT_PASSWORD
  -h, --help               show this help
  --version                show the version

Exit status:
  0    done
  1    a file could not be written
  2    usage or an invalid value (nothing was sent)
  3    the port does not open
  4    no answer after the retries
  5    a Modbus exception
  6    a read-back that differs from what was written
  7    the MQTT broker refused the login
  130  stopped by Ctrl+C (a watch stopped so ends with 0)

Examples:
  vt58ctl read --port COM3
  vt58ctl write ch1.type=J ch1.offset=-0.4 --port COM3 --format json
  vt58ctl apply line7.ini --port /dev/ttyUSB0 --report shift.csv
  vt58ctl scan --port COM3 --addresses 1-32
  vt58ctl watch --port COM3 --interval 5 --csv oven.csv
  vt58ctl watch --port COM3 --mqtt mqtt://broker.plant --mqtt-user line3
)";
}

} // namespace vt58::ctl
