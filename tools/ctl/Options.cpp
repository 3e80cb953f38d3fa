/*
 * Builds one Options value from the command line, the files named by --config, the environment and
 * a defaults file. parseOptions first puts the words of each config file in place, then lets the
 * option table parse each option, fills in defaults for what was not given, and last checks which
 * options go together. The same table supplies the help text and the texts the config file reader
 * works with, so a new option is added in one place. Functions that can fail return an error
 * message, and an empty optional means success. The caller collects the environment and the
 * defaults file with systemDefaults and passes them in.
 */
#include "Options.h"
#include "ConfigFile.h"

#include "cli/OptionTable.h"
#include "comm/Global.h"
#include "device/Registers.h"
#include "host/SmallFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/stat.h>

namespace vt58::ctl {

namespace {
// "300 600 ... 57600 or 115200"
std::string pcRatesOr()
{
    // Only the last space is replaced. The list must hold at least one, because rfind would
    // otherwise return npos and replace would throw.
    std::string s(device::PcRatesText);
    return s.replace(s.rfind(' '), 1, " or ");
}

// The words are matched exactly, upper and lower case apart. The version has no word here and is
// reached through --version only. A word added here needs its counterpart in nameOf.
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
    if (s == "line")
        return Command::Line;
    if (s == "scan")
        return Command::Scan;
    if (s == "watch")
        return Command::Watch;
    if (s == "doctor")
        return Command::Doctor;
    if (s == "calibrate")
        return Command::Calibrate;
    if (s == "serve")
        return Command::Serve;
    if (s == "help")
        return Command::Help;
    return std::nullopt;
}

// The commands that talk to one module, whose port is given (scan and doctor may go without).
bool needsPort(Command c)
{
    // applyDefaults asks this too: a command added here also starts to take a default port, and
    // parseOptions refuses it when there is still none.
    return c == Command::Read || c == Command::Write || c == Command::Save || c == Command::Apply || c == Command::Line
        || c == Command::Watch || c == Command::Calibrate || c == Command::Serve;
}

// The reverse of commandOf. The words must be those used in the table's command lists, because
// parseOptions looks this name up in them; a command that falls to the empty name would be refused
// each option that has such a list.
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
    case Command::Line:
        return "line";
    case Command::Scan:
        return "scan";
    case Command::Watch:
        return "watch";
    case Command::Doctor:
        return "doctor";
    case Command::Calibrate:
        return "calibrate";
    case Command::Serve:
        return "serve";
    default:
        return "";
    }
}
} // namespace

namespace {
using Parsed = std::optional<std::string>;

// One parser for all the MQTT rows: the name is passed on with its dashes, both to tell the
// options apart and for the error messages.
Parsed mqttOption(Options& o, std::string_view name, const std::string& value)
{
    return parseMqttOption("--" + std::string(name), value, o.mqtt);
}

// A listener's URL: tcp:// or modbus-tcp://, a numeric address or none for the loopback ones.
Parsed listenOption(Options& o, std::string_view name, const std::string& v)
{
    const std::string option = "--" + std::string(name);
    std::string error;
    const auto url = comm::LineUrl::parse(v, true, &error);
    if (!url)
        return option + " " + error;
    // Such a URL parses well as a line to connect to, but it is not one of the two kinds a
    // listener can serve, so it is refused after the parsing.
    if (url->kind == comm::LineUrl::Kind::Rfc2217)
        return option + " takes modbus-tcp://[HOST]:PORT or tcp://[HOST]:PORT, not rfc2217://";
    // Each use adds a listener and replaces none. --listen and --serve fill the same list, and the
    // checks in parseOptions tell from it whether anything is served.
    o.listen.push_back(*url);
    return std::nullopt;
}

// Besides parsing, this function marks its rows: parseOptions compares a row's parser with it to
// find the calibration options. A calibration option given a parser of its own would escape that
// check.
Parsed calibrateOption(Options& o, std::string_view name, const std::string& value)
{
    return parseCalibrateOption("--" + std::string(name), value, o.calibrate);
}

// One row per option, its text and its parser. A parser stores the value in Options and returns an
// empty optional, or returns the error message. A row without a command list goes with every
// command, and a row marked ends stops the parsing at once.
constexpr cli::Option<Options> Table[] = {
    { { .name = "port",
          .shortName = 'p',
          .value = "COMn|PATH|URL",
          .help = "a COM number of the window's port map ($VT58_PORT_MAP, else the links in "
                  "$XDG_CONFIG_HOME/vt58-tool/ports, else the built-in defaults), a device path such as "
                  "/dev/serial/by-id/..., or a network line: rfc2217://HOST:PORT (a serial server's telnet port with "
                  "COM-port control, our line settings sent to it), tcp://HOST:PORT (RTU over its raw TCP port, its "
                  "own settings holding) or modbus-tcp://HOST[:PORT] (a Modbus TCP gateway, port 502 by default, "
                  "the unit id being the address); the system console is refused",
          .complete = "_vt58ctl_ports" },
        [](Options& o, std::string_view, const std::string& v) -> Parsed {
            if (v.empty())
                return "--port needs COMn, a device path or a URL";
            o.port = v;
            return std::nullopt;
        } },
    { { .name = "baud",
          .shortName = 'b',
          .value = "RATE",
          .help = "the PC side's rate in bit/s [9600]",
          .complete = device::PcRatesText },
        [](Options& o, std::string_view, const std::string& v) -> Parsed {
            // The upper bound keeps the number inside the 32-bit type it is cast to below. Whether
            // the PC side can run at that rate is a second question, which BaudToCode answers with
            // a negative code for no.
            const auto rate = cli::wholeNumber(v, 1, 10000000);
            if (!rate)
                return "--baud takes a rate in bit/s, such as 9600";
            if (comm::BaudToCode(static_cast<std::int32_t>(*rate)) < 0)
                return "the PC side cannot run at " + v + " bit/s: use " + pcRatesOr();
            o.line.bitsPerSecond = static_cast<int>(*rate);
            return std::nullopt;
        } },
    { { .name = "parity",
          .value = "none|odd|even",
          .help = "the PC side's parity [none]",
          .complete = "none odd even" },
        [](Options& o, std::string_view, const std::string& v) -> Parsed {
            // Parsed as the module's own parity field is, so the option takes the same words and
            // stores the same code as a field value does.
            const auto code = device::parseValue(device::field(device::FieldId::parity), v);
            if (!code)
                return "--parity takes none, odd or even";
            o.line.parityCode = *code;
            return std::nullopt;
        } },
    { { .name = "stop",
          .value = "1|2",
          .help = "the PC side's stop bits [1]; a module at 1.5 stop bits is talked to with 2",
          .complete = "1 2" },
        [](Options& o, std::string_view, const std::string& v) -> Parsed {
            // Compared as text, because 1.5 is accepted as well: it is stored as 2, and valueText
            // then shows 2.
            if (v == "1")
                o.line.stopBits = 1;
            else if (v == "2" || v == "1.5")
                o.line.stopBits = 2;
            else
                return "--stop takes 1 or 2";
            return std::nullopt;
        } },
    { { .name = "address",
          .shortName = 'a',
          .value = "N",
          .help = "the module's station address [1]; 0 reaches the one module on the line under whatever address "
                  "it has; watch takes a list such as 1,2,5-8 and polls each in turn" },
        [](Options& o, std::string_view, const std::string& v) -> Parsed {
            // A single number empties the list, so the last --address wins: after 1,2 a later 3
            // leaves address 3 and no list. Address 0 is taken on this path, where it stands for
            // the one module on the line.
            if (const auto a = cli::wholeNumber(v, 0, 247)) {
                o.address = static_cast<int>(*a);
                o.addressList.clear();
                return std::nullopt;
            }
            // A watch polls several modules of one bus in turn.
            const auto list = master::parseAddressList(v);
            if (!list)
                return "--address takes a station address from 1 to 247 (0: the one module on the line), or for "
                       "watch a list such as 1,2,5-8";
            // The first address also goes into the single field, so that code which reads only
            // that one has a valid value. The list 1,2,5-8 gives address 1 and the list 1, 2, 5,
            // 6, 7, 8.
            o.address = list->front();
            o.addressList = *list;
            return std::nullopt;
        } },
    { { .name = "timeout",
          .shortName = 't',
          .value = "MS",
          .help = "wait for each reply, counted from the write [the request's and the reply's wire time, plus 50 ms "
                  "turnaround, plus 200 ms: 266 ms for one register at 9600 bit/s]; after a timeout, a request that "
                  "the late reply could pass for waits until the line has been silent this long" },
        [](Options& o, std::string_view, const std::string& v) -> Parsed {
            // The longest wait taken is 600000 ms, ten minutes, which also fits the int it is
            // stored in.
            const auto ms = cli::wholeNumber(v, 1, 600000);
            if (!ms)
                return "--timeout takes milliseconds, 1 or more";
            o.timeoutMs = static_cast<int>(*ms);
            return std::nullopt;
        } },
    { { .name = "retries", .value = "N", .help = "further attempts on silence or a bad CRC [2; scan 0]" },
        [](Options& o, std::string_view, const std::string& v) -> Parsed {
            // Zero is a valid count and means one attempt with none after it.
            const auto n = cli::wholeNumber(v, 0, 100);
            if (!n)
                return "--retries takes a count from 0 to 100";
            o.retries = static_cast<int>(*n);
            return std::nullopt;
        } },
    { { .name = "connect-timeout",
          .value = "MS",
          .help = "how long a network line may take to resolve its host and connect [2000]" },
        [](Options& o, std::string_view, const std::string& v) -> Parsed {
            const auto ms = cli::wholeNumber(v, 1, 600000);
            if (!ms)
                return "--connect-timeout takes milliseconds, 1 or more";
            o.connectTimeoutMs = static_cast<int>(*ms);
            return std::nullopt;
        } },
    { { .name = "format",
          .shortName = 'f',
          .value = "table|json|csv",
          .help = "[table]; watch prints one JSON object per line",
          .complete = "table json csv" },
        [](Options& o, std::string_view, const std::string& v) -> Parsed {
            // The word is compared in lower case, so JSON and Json work too. The cast to unsigned
            // char matters because tolower is undefined for negative char values.
            std::string word = v;
            for (char& c : word)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (word == "table")
                o.format = Format::Table;
            else if (word == "json")
                o.format = Format::Json;
            else if (word == "csv")
                o.format = Format::Csv;
            else
                return "--format takes table, json or csv";
            return std::nullopt;
        } },
    { { .name = "settings-mode",
          .help = "send the settings-mode command first",
          .commands = "write apply line calibrate" },
        [](Options& o, std::string_view, const std::string&) -> Parsed {
            o.settingsMode = true;
            return std::nullopt;
        } },
    { { .name = "report",
          .value = "FILE.csv",
          .help = "append a row per module (apply, line: time, port, ID, old and new values, pass or fail and why) "
                  "or per channel and point (calibrate: reference, as found, offset before and after, as left, "
                  "error, verdict, operator, instrument)",
          .commands = "apply line calibrate",
          .complete = "<files>" },
        [](Options& o, std::string_view, const std::string& v) -> Parsed {
            o.report = v;
            return std::nullopt;
        } },
    { { .name = "addresses", .value = "LIST", .help = "such as 1-247 [1-247] or 1,5,10-20", .commands = "scan" },
        [](Options& o, std::string_view, const std::string& v) -> Parsed {
            // An empty list in Options means that the option was not given; parseOptions then
            // fills in 1-247 for a scan that has a port.
            const auto list = master::parseAddressList(v);
            if (!list)
                return "--addresses takes addresses from 1 to 247, such as 1-247 or 1,5,10-20";
            o.addresses = *list;
            return std::nullopt;
        } },
    { { .name = "interval",
          .shortName = 'i',
          .value = "S",
          .help = "seconds between samples [1]",
          .commands = "watch" },
        [](Options& o, std::string_view, const std::string& v) -> Parsed {
            // A fraction of a second is allowed, unlike in the whole-number options: 0.05 is
            // twenty samples a second, and 86400 is one sample a day.
            const auto s = device::parseNumber(v);
            if (!s || *s < 0.05 || *s > 86400)
                return "--interval takes seconds, from 0.05 to 86400";
            o.intervalS = *s;
            return std::nullopt;
        } },
    { { .name = "count",
          .shortName = 'n',
          .value = "N",
          .help = "stop after N samples of each module [until Ctrl+C]",
          .commands = "watch" },
        [](Options& o, std::string_view, const std::string& v) -> Parsed {
            const auto n = cli::wholeNumber(v, 1, 1000000000);
            if (!n)
                return "--count takes a number of samples, 1 or more";
            o.count = *n;
            return std::nullopt;
        } },
    { { .name = "csv",
          .value = "FILE",
          .help = "append each sample to FILE as it is taken",
          .commands = "watch",
          .complete = "<files>" },
        [](Options& o, std::string_view, const std::string& v) -> Parsed {
            o.csv = v;
            return std::nullopt;
        } },
    { { .name = "mqtt",
          .value = "URL",
          .help = "publish each sample to an MQTT broker, mqtt://HOST[:PORT] [1883] or mqtts://HOST[:PORT] [8883] "
                  "for TLS; samples wait in a spool while the broker is away",
          .commands = "watch" },
        mqttOption },
    { { .name = "mqtt-topic",
          .value = "PREFIX",
          .help = "publish under PREFIX/<module ID>/sample and PREFIX/status [vt58/<host name>]",
          .commands = "watch" },
        mqttOption },
    { { .name = "mqtt-spool",
          .value = "FILE",
          .help = "the samples the broker has not acknowledged yet, for this broker and topic prefix only "
                  "[$XDG_STATE_HOME/vt58ctl/spool-<port>-<destination>.jsonl]",
          .commands = "watch",
          .complete = "<files>" },
        mqttOption },
    { { .name = "mqtt-spool-max",
          .value = "N",
          .help = "keep at most N samples in the spool, dropping the oldest [1000000]",
          .commands = "watch" },
        mqttOption },
    { { .name = "mqtt-drain-timeout",
          .value = "SECONDS",
          .help = "at the end of a counted watch, wait at most this long for the broker to take what the spool "
                  "holds [10]",
          .commands = "watch" },
        mqttOption },
    { { .name = "mqtt-ca",
          .value = "FILE",
          .help = "the CA that signed the broker's certificate [the system's]",
          .commands = "watch",
          .complete = "<files>" },
        mqttOption },
    { { .name = "mqtt-cert",
          .value = "FILE",
          .help = "the client's certificate, for a broker that asks for one (with --mqtt-key)",
          .commands = "watch",
          .complete = "<files>" },
        mqttOption },
    { { .name = "mqtt-key",
          .value = "FILE",
          .help = "the private key of --mqtt-cert, not encrypted",
          .commands = "watch",
          .complete = "<files>" },
        mqttOption },
    { { .name = "mqtt-user", .value = "NAME", .help = "log in to the broker as NAME", .commands = "watch" },
        mqttOption },
    { { .name = "mqtt-password-file",
          .value = "FILE",
          .help = "the password of --mqtt-user, on the first line of a file only you may read [$VT58_MQTT_PASSWORD]; "
                  "never given on the command line",
          .commands = "watch",
          .complete = "<files>" },
        mqttOption },
    { { .name = "keep-offsets",
          .help = "write every field of the profile but ch1.offset and ch2.offset, leaving each module's own trim: "
                  "for a golden profile applied to calibrated modules",
          .commands = "apply line" },
        [](Options& o, std::string_view, const std::string&) -> Parsed {
            o.keepOffsets = true;
            return std::nullopt;
        } },
    { { .name = "calibrate",
          .help = "after the profile, calibrate each module as calibrate does, with the options below (one report "
                  "row per module)",
          .commands = "line" },
        calibrateOption },
    { { .name = "channel",
          .value = "1|2|both",
          .help = "the channel to calibrate [1]; both trims each on its own",
          .commands = "calibrate line",
          .complete = "1 2 both" },
        calibrateOption },
    { { .name = "reference",
          .value = "DEGREES",
          .help = "the temperature the channel is put at, in degrees C; given again for more points, applied in "
                  "turn: the offset is trimmed at the first, the others are checked",
          .commands = "calibrate line" },
        calibrateOption },
    { { .name = "tolerance",
          .value = "DEGREES",
          .help = "the largest error, as left minus the reference, that passes [0.2]; worked in tenths, so 100.2 "
                  "against 100 passes at 0.2",
          .commands = "calibrate line" },
        calibrateOption },
    { { .name = "stable",
          .value = "NxB",
          .help = "a reading is stable after N readings in a row within B degrees; their mean is taken [10x0.1]",
          .commands = "calibrate line" },
        calibrateOption },
    { { .name = "settle-timeout",
          .value = "S",
          .help = "give up on a reading that is not stable within S seconds [120]",
          .commands = "calibrate line" },
        calibrateOption },
    { { .name = "check-only",
          .help = "measure and judge each point, and write no offset",
          .commands = "calibrate line" },
        calibrateOption },
    { { .name = "no-prompt",
          .help = "ask for no Enter before each point, for a calibrator that waits for the reading on its own",
          .commands = "calibrate line" },
        calibrateOption },
    { { .name = "operator",
          .value = "NAME",
          .help = "who calibrates, for the report and the certificate",
          .commands = "calibrate line" },
        calibrateOption },
    { { .name = "instrument",
          .value = "TEXT",
          .help = "the reference instrument (maker, serial number, its own certificate), for the report and the "
                  "certificate",
          .commands = "calibrate line" },
        calibrateOption },
    { { .name = "certificate",
          .value = "FILE.pdf",
          .help = "write a one-page A4 calibration certificate of the module (English; Chinese with VT58_LANG=zh); "
                  "{id} in the file's name stands for the module's ID, and line needs it",
          .commands = "calibrate line",
          .complete = "<files>" },
        calibrateOption },
    { { .name = "dry-run",
          .help = "print the fields that differ from the profile, with the module's values, and send no write",
          .commands = "apply" },
        [](Options& o, std::string_view, const std::string&) -> Parsed {
            o.dryRun = true;
            return std::nullopt;
        } },
    { { .name = "config",
          .value = "FILE",
          .help = "take the command line from FILE, in place of this option: the command and its arguments on the "
                  "first line, then one long option a line without its dashes, as port /dev/ttyUSB0 or "
                  "port=/dev/ttyUSB0; lines that begin with # are comments (a station's vt58ctl@NAME service runs "
                  "the file /etc/vt58ctl/NAME.conf)",
          .complete = "<files>" },
        // The file's words take its place before the options are parsed (parseOptions).
        [](Options&, std::string_view, const std::string&) -> Parsed { return std::nullopt; } },
    { { .name = "verbose",
          .shortName = 'v',
          .help = "trace every frame on standard error: time (left to the journal when JOURNAL_STREAM names standard "
                  "error), -> or <-, hex" },
        [](Options& o, std::string_view, const std::string&) -> Parsed {
            o.verbose = true;
            return std::nullopt;
        } },
    { { .name = "quiet", .shortName = 'q', .help = "print nothing but errors (the exit status tells the rest)" },
        [](Options& o, std::string_view, const std::string&) -> Parsed {
            o.quiet = true;
            return std::nullopt;
        } },
    { { .name = "help", .shortName = 'h', .help = "show this help", .ends = true },
        [](Options& o, std::string_view, const std::string&) -> Parsed {
            // Since the row ends the parsing, parseOptions returns before it asks for a command or
            // a port, and --help works alone. An error in a word before it is still reported
            // first.
            o.command = Command::Help;
            return std::nullopt;
        } },
    { { .name = "version", .help = "show the version", .ends = true },
        [](Options& o, std::string_view, const std::string&) -> Parsed {
            o.command = Command::Version;
            return std::nullopt;
        } },
    { { .name = "listen",
          .value = "URL",
          .help = "serve the line on modbus-tcp://[HOST]:PORT (Modbus TCP, the unit id being the station address) or "
                  "tcp://[HOST]:PORT (RTU frames over TCP); without a HOST on 127.0.0.1 and ::1 only; more than one "
                  "may be given",
          .section = "Serving the line to network clients (serve, watch --serve)",
          .commands = "serve" },
        listenOption },
    { { .name = "serve",
          .value = "URL",
          .help = "serve the watch's line as serve --listen does; clients' requests go between the samples",
          .commands = "watch" },
        listenOption },
    { { .name = "max-clients",
          .value = "N",
          .help = "clients at once, over all listeners; the next is closed at once [16]",
          .commands = "serve watch" },
        [](Options& o, std::string_view, const std::string& v) -> Parsed {
            const auto n = cli::wholeNumber(v, 1, 1000);
            if (!n)
                return "--max-clients takes a count from 1 to 1000";
            o.maxClients = static_cast<int>(*n);
            return std::nullopt;
        } },
    { { .name = "idle-timeout",
          .value = "S",
          .help = "close a client that sends nothing for S seconds [60]",
          .commands = "serve watch" },
        [](Options& o, std::string_view, const std::string& v) -> Parsed {
            const auto n = cli::wholeNumber(v, 1, 86400);
            if (!n)
                return "--idle-timeout takes seconds, from 1 to 86400";
            o.idleTimeoutS = static_cast<int>(*n);
            return std::nullopt;
        } },
    { { .name = "allow-writes",
          .help = "let clients write the sensor types, the offsets and the settings-mode command (refused otherwise, "
                  "exception 1); the station address and line settings are never written (exception 3)",
          .commands = "serve watch" },
        [](Options& o, std::string_view, const std::string&) -> Parsed {
            o.allowWrites = true;
            return std::nullopt;
        } },
};

// The options that take defaults, with their keys in the file.
constexpr std::string_view DefaultKeys[] = { "port", "baud", "parity", "stop", "address" };
// A defaults file is a few lines.
constexpr std::size_t MaxDefaultsBytes = 16 * 1024;

// The variable that gives a key's default: baud becomes VT58CTL_BAUD.
std::string environmentName(std::string_view key)
{
    std::string name = "VT58CTL_";
    for (char c : key)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// The [defaults] of the file, key by key, with where each stands; an unknown key or section refuses it.
std::optional<std::string> readDefaultsFile(
    const Defaults& d, std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& out)
{
    // The text must be present: applyDefaults calls this only when the file was read. The first
    // bad line refuses the whole file, and the caller then uses none of the entries collected so
    // far.
    std::string text = *d.fileText;
    std::string section;
    int number = 0;
    for (std::size_t at = 0; at < text.size();) {
        // Without a newline find returns npos, and min turns that into the end of the text, so a
        // last line that has no newline is read like the others. The next start then lies past the
        // end and the loop stops.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        const std::string where = d.file + " line " + std::to_string(number);
        // Carriage returns count as blanks, so a file with Windows line ends reads the same. Blank
        // lines and lines that begin with ; or # are skipped, though they still count in the line
        // number.
        const auto b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos || line[b] == ';' || line[b] == '#')
            continue;
        // Trims both ends. The search from the end cannot fail, as the check above found a
        // character that is not blank. "  baud = 9600" becomes "baud = 9600".
        line = line.substr(b, line.find_last_not_of(" \t\r") - b + 1);
        if (line.front() == '[') {
            // A header without its closing bracket keeps the opening one, so "[defaults" does not
            // match the name and is refused.
            section = line.back() == ']' ? line.substr(1, line.size() - 2) : line;
            if (section != "defaults")
                return where + ": unknown section " + line + "; the file has only [defaults]";
            continue;
        }
        const auto eq = line.find('=');
        // The section is empty until a header has been read, so a key above [defaults] is refused
        // as well as a line without an equals sign.
        if (eq == std::string::npos || section != "defaults")
            return where + ": expected KEY=VALUE in the section [defaults]";
        // Only the first equals sign splits, so a value may hold others. An empty key or value
        // goes through the trimming unharmed: npos plus 1 is 0 and clears the key, and erasing
        // from 0 to npos clears the value.
        std::string key = line.substr(0, eq);
        key.erase(key.find_last_not_of(" \t") + 1);
        std::string value = line.substr(eq + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        if (std::find(std::begin(DefaultKeys), std::end(DefaultKeys), key) == std::end(DefaultKeys))
            return where + ": unknown key '" + key + "'; the keys are port baud parity stop address";
        // A key given twice is kept twice, and applyDefaults takes the first. The place travels
        // with the value, so that a value the option's parser refuses can be reported with its
        // file and line.
        out.push_back({ key, { value, where } });
    }
    return std::nullopt;
}

// The value an option that takes a default has now, as the command line would give it.
std::string valueText(std::string_view key, const Options& o)
{
    // The keys are those of DefaultKeys; one that matches no test here is taken as the address. A
    // port that was not set shows as "none".
    if (key == "port")
        return o.port.value_or("none");
    if (key == "baud")
        return std::to_string(o.line.bitsPerSecond);
    if (key == "parity")
        return o.line.parityCode == 1 ? "odd" : o.line.parityCode == 2 ? "even" : "none";
    if (key == "stop")
        return std::to_string(o.line.stopBits);
    // A list is written out address by address, so 5-8 shows as 5,6,7,8.
    if (o.addressList.empty())
        return std::to_string(o.address);
    std::string list;
    for (int a : o.addressList)
        list += (list.empty() ? "" : ",") + std::to_string(a);
    return list;
}

// The defaults of the options the command line did not give, each parsed as the option would be.
std::optional<std::string> applyDefaults(
    const Defaults& d, const std::map<std::string_view, std::string>& given, Options& out)
{
    // The order of precedence is the command line, the environment, the file, then the value
    // already in Options. out.command must be set before the call, since it decides about the port
    // and about address lists.
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> fromFile;
    // A defaults file that cannot be used stops every command that gets this far, even one whose
    // options are all given, so that it does not go unnoticed.
    if (d.fileError)
        return d.fileError;
    if (d.fileText)
        if (auto error = readDefaultsFile(d, fromFile))
            return error;
    // A default port would turn scan's sweep into an address scan, and give doctor a port to
    // write its echo test to: only commands that need a port take it.
    const bool portCommand = needsPort(out.command);
    for (const std::string_view key : DefaultKeys) {
        // The map gives an empty place for the command line and a file's place for a config file,
        // while a key missing from it starts out as built in. The text is replaced below when a
        // default is applied.
        std::string source = !given.count(key) ? "built in" : given.at(key).empty() ? "command line" : given.at(key);
        std::optional<std::pair<std::string, std::string>> found; // value, source
        const std::string env = environmentName(key);
        // A variable set to an empty value counts as not set, so the file's entry or the built-in
        // value applies.
        for (const auto& [name, value] : d.environment)
            if (name == env && !value.empty())
                found = { value, env };
        // The file is asked only when the environment gave nothing, and its first entry for the
        // key is the one taken.
        for (const auto& [k, v] : fromFile)
            if (!found && k == key)
                found = v;
        // Something found is still dropped when the option was given, or when it is a port and the
        // command does not need one. The source text then stays as it was.
        if (found && !given.count(key) && (key != "port" || portCommand)) {
            const auto& [value, from] = *found;
            // The option's own parser handles the value, so a default obeys the same ranges and
            // words as the option. The message is led by the variable or the file line it came
            // from.
            for (const auto& o : Table)
                if (o.text.name == key)
                    if (auto error = o.parse(out, key, value))
                        return from + ": " + std::string(key) + "=" + value + ": " + *error;
            // parseOptions has the same rule for the command line, but checks it later and could
            // not name the variable or line. With VT58CTL_ADDRESS=1,2 a read is refused here,
            // naming that variable.
            if (key == "address" && !out.addressList.empty() && out.command != Command::Watch)
                return from + ": address=" + value + ": a list of addresses goes with watch only";
            source = from;
        }
        // Each key gets a line, changed or not, so the user can see where a setting came from:
        // with nothing set, the rate reads "--baud 9600 (built in)" if Options starts at 9600.
        out.origins.push_back("--" + std::string(key) + " " + valueText(key, out) + " (" + source + ")");
    }
    return std::nullopt;
}

} // namespace

// Collects what parseOptions needs from the process, without judging values. A problem with the
// file is stored in fileError and told later by applyDefaults, so --help and --version are not
// stopped by it.
Defaults systemDefaults()
{
    Defaults out;
    for (const std::string_view key : DefaultKeys) {
        const std::string name = environmentName(key);
        if (const char* value = std::getenv(name.c_str()))
            out.environment.push_back({ name, value });
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // Only absolute paths are used, so the file found does not depend on the current directory. A
    // relative XDG_CONFIG_HOME falls back on HOME; with neither usable, only the environment gives
    // defaults.
    if (config && config[0] == '/')
        out.file = std::string(config) + "/vt58ctl/defaults.ini";
    else if (home && home[0] == '/')
        out.file = std::string(home) + "/.config/vt58ctl/defaults.ini";
    else
        return out;
    struct stat st { };
    if (::stat(out.file.c_str(), &st) != 0) {
        // A missing file, or a path with something other than a directory in it, simply means no
        // defaults. Any other error is kept, since there may be settings that cannot be reached.
        if (errno != ENOENT && errno != ENOTDIR)
            out.fileError = "cannot read " + out.file + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        // Checked before the file is opened, because opening a named pipe to read can block until
        // something writes to it.
        out.fileError = out.file + " is not a regular file: the defaults are read from a file";
    } else if (static_cast<std::size_t>(st.st_size) > MaxDefaultsBytes) {
        // The size is compared before reading, so a wrong file gets a message of its own instead
        // of a general read error.
        out.fileError = out.file + " is larger than 16 KiB: not a defaults file";
    } else if (!(out.fileText = host::readSmallFile(out.file, MaxDefaultsBytes))) {
        out.fileError = "cannot read " + out.file + ": " + std::strerror(errno);
    }
    return out;
}

// The texts of the table without the parsers, for the help and for the config file reader, which
// have no Options to fill.
std::vector<cli::OptionText> optionTexts()
{
    return cli::textsOf<Options>(Table);
}

namespace {
// The arguments with the words of each --config FILE in its place; where each stands, "" for
// the command line.
std::optional<std::string> expandConfig(
    const std::vector<std::string>& args, std::vector<std::string>& out, std::vector<std::string>& where)
{
    // The two output lists grow together, one place for each word, and parseOptions relies on the
    // same index in both.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string path;
        if (args[i] == "--config") {
            if (i + 1 >= args.size())
                return "--config needs a FILE";
            // The path is stepped over here, so it does not reach parseOptions, where it would be
            // taken for the command or an argument.
            path = args[++i];
        } else if (args[i].rfind("--config=", 0) == 0) {
            // Nine is the length of "--config=", so the rest is the path. An empty rest is caught
            // below, together with an empty word after --config.
            path = args[i].substr(9);
        } else {
            out.push_back(args[i]);
            where.emplace_back();
            continue;
        }
        if (path.empty())
            return "--config needs a FILE";
        // The reader returns either an error message or the words of the file, and the option
        // texts tell it which options there are.
        auto words = readConfigFile(path, optionTexts());
        if (const auto* error = std::get_if<std::string>(&words))
            return *error;
        // The words go straight to the output, at the spot where --config stood, so an option
        // after it on the command line is parsed later than the file's. They are not searched here
        // for a further --config.
        for (auto& w : std::get<std::vector<ConfigWord>>(words)) {
            out.push_back(std::move(w.arg));
            where.push_back(std::move(w.where));
        }
    }
    return std::nullopt;
}

std::string placeOf(const std::string& where)
{
    return where.empty() ? "on the command line" : "in " + where;
}
} // namespace

// On an error out may be partly filled and is not to be used. It must come in with the built-in
// values, as they are what remains when neither the user nor a default sets an option.
std::optional<std::string> parseOptions(
    const std::vector<std::string>& commandLine, Options& out, const Defaults& defaults)
{
    std::vector<std::string> args;
    std::vector<std::string> whereOf;
    if (auto error = expandConfig(commandLine, args, whereOf))
        return error;
    // An error of a word that a file gave names the file and line.
    const auto at = [&](std::size_t i, const std::string& error) {
        return whereOf[i].empty() ? error : whereOf[i] + ": " + error;
    };
    std::optional<Command> command;
    std::string commandWhere;
    // The keys are views of the names in the table, which is static, so they stay valid. An option
    // given twice keeps the place of the last one.
    std::map<std::string_view, std::string> given; // the option, where it was given
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A bare "--" is too short to count as long, and the short test leaves it out by name, so
        // it is handled as a plain word.
        const bool isLong = a.size() > 2 && a.compare(0, 2, "--") == 0;
        // "-x" that no option has is an unknown option, not a command; "-" and "-1" are arguments.
        const bool isShort = a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1]))
            && a[1] != '.' && a != "--";
        if (!isLong && !isShort) {
            // The first plain word is the command and the later ones are its arguments, wherever
            // the options stand between them.
            if (!command) {
                command = commandOf(a);
                commandWhere = whereOf[i];
                if (!command)
                    return at(i, "unknown command '" + a + "'");
            } else if (whereOf[i] != commandWhere) {
                return "'" + a + "' " + placeOf(whereOf[i]) + ": the command and its arguments are given "
                    + placeOf(commandWhere) + " alone";
            } else {
                out.args.push_back(a);
            }
            continue;
        }
        // Tested before the table is asked, so that the user learns what to use instead. The
        // message does not repeat the word, which may hold the password. --mqtt-password-file
        // matches neither test and goes on as usual.
        if (a == "--mqtt-password" || a.rfind("--mqtt-password=", 0) == 0)
            return "--mqtt-password is refused: a password on the command line shows in ps; give "
                   "--mqtt-password-file FILE (a file only you may read) or set VT58_MQTT_PASSWORD";
        const cli::OptionText* taken = nullptr;
        // One word can yield more than one option, so each one found is marked as given and not
        // only the last. The index of the word is kept because takeOption can move i on to the
        // option's value.
        std::vector<const cli::OptionText*> all;
        const std::size_t first = i;
        if (auto error = cli::takeOption<Options>(Table, args, i, out, taken, &all))
            return at(first, *error);
        // Returns before the command, the defaults and the combinations are checked, so help and
        // version work with an otherwise incomplete command line.
        if (taken->ends)
            return std::nullopt;
        for (const auto* t : all)
            given[t->name] = whereOf[first];
    }
    if (!command)
        return "no command given";
    out.command = *command;
    // Worked out from the options given, before the defaults are applied, so a rate from the
    // environment or the defaults file does not count as given. One from a --config file does.
    out.lineGiven = given.count("baud") || given.count("parity") || given.count("stop");
    // Needs the command set just above, and has to run before the check for a port at the end,
    // which a default port may satisfy.
    if (auto error = applyDefaults(defaults, given, out))
        return error;

    const std::string cmd = nameOf(out.command);
    // Checked after the loop because an option may stand before the command. Only options that
    // were given count, and one without a command list goes with all commands. --dry-run with read
    // is refused here, as its list names apply only.
    for (const auto& o : Table) {
        if (given.count(o.text.name) && !o.text.commands.empty() && !cli::listed(o.text.commands, cmd)) {
            const std::string& where = given.at(o.text.name);
            return (where.empty() ? "" : where + ": ") + "--" + std::string(o.text.name) + " does not go with " + cmd;
        }
    }
    // The rules between MQTT options can only be judged once all are read, since they may come in
    // any order.
    if (auto error = checkMqttOptions(out.mqtt))
        return error;

    // A calibration runs either as the command of its own or as a part of line, when --calibrate
    // was given.
    const bool calibrates = out.command == Command::Calibrate || out.calibrate.onLine;
    // The table lets these options go with line, but without --calibrate they would have no
    // effect. line with --tolerance alone is therefore refused here, where the test of the command
    // lists above lets it through.
    if (!calibrates) {
        // The calibration's options are those calibrateOption takes, --calibrate aside.
        for (const auto& o : Table)
            if (o.parse == calibrateOption && o.text.name != "calibrate" && given.count(o.text.name))
                return "--" + std::string(o.text.name) + " goes with line only together with --calibrate";
    } else if (out.calibrate.referencesTenths.empty()) {
        // There is no default reference, as a wrong one would trim the module to a wrong offset.
        return cmd + (out.command == Command::Line ? " --calibrate" : "")
            + " needs --reference DEGREES, the temperature the channel is put at";
    } else if (out.command == Command::Line && !out.calibrate.certificate.empty()
        && out.calibrate.certificate.find("{id}") == std::string::npos) {
        // line handles one module after another, and a fixed name would stand for the same file
        // each time. The calibrate command works on one module and needs no {id}.
        return "--certificate with line writes one file per module: put {id} in its name, such as cert-{id}.pdf";
    }
    // This catches a list from the command line or a config file; one from the defaults has
    // already been refused by applyDefaults.
    if (!out.addressList.empty() && out.command != Command::Watch)
        return "--address takes one address with " + cmd + "; a list goes with watch only";
    if (out.command == Command::Serve && out.listen.empty())
        return "serve needs --listen URL, such as --listen modbus-tcp://:1502";
    // The table allows these three with watch, but they concern clients, and a watch has clients
    // only when --serve gave it a listener. For serve the check above has already made sure of
    // one.
    if (out.command == Command::Watch && out.listen.empty())
        for (const char* name : { "max-clients", "idle-timeout", "allow-writes" })
            if (given.count(name))
                return "--" + std::string(name) + " goes with watch only together with --serve";
    // Counts the arguments of each command. Field names, values and profile files are not looked
    // at here, so read takes any number of words, none included.
    switch (out.command) {
    case Command::Read:
        break;
    case Command::Write:
        if (out.args.empty())
            return "write needs FIELD=VALUE, such as ch1.type=J";
        break;
    case Command::Save:
    case Command::Apply:
    case Command::Line:
        if (out.args.size() != 1)
            return cmd + " needs one profile FILE";
        break;
    case Command::Calibrate:
        if (!out.args.empty())
            return cmd + " takes no argument '" + out.args.front() + "'";
        break;
    case Command::Scan:
        // Without a port, scan goes through the COM ports and rates, and a list of addresses would
        // have no line to be tried on.
        if (given.count("addresses") && !out.port)
            return "--addresses needs --port";
        // The full range is filled in only when there is a port, so an empty list goes on meaning
        // the sweep of the ports.
        if (out.port && out.addresses.empty())
            out.addresses = *master::parseAddressList("1-247");
        // scan takes no arguments either, so it shares the check below with the other commands.
        [[fallthrough]];
    case Command::Watch:
    case Command::Doctor:
    case Command::Serve:
        if (!out.args.empty())
            return cmd + " takes no argument '" + out.args.front() + "'";
        break;
    default:
        break;
    }
    // Comes after the defaults, so a port from the environment or the defaults file is enough.
    // scan and doctor pass without one.
    if (needsPort(out.command) && !out.port)
        return cmd + " needs --port COMn, a device path or a URL (vt58ctl scan finds the module)";
    return std::nullopt;
}

std::string versionText()
{
    return "vt58ctl 1.2.0\n";
}

// The options part is made from the table and the rates from PcRatesText, so both follow the code.
// The commands, fields, exit statuses and examples are typed out here and must be changed by hand
// along with commandOf and the checks above.
std::string helpText()
{
    // The text is cut where the rates go in: the first piece ends with an opening parenthesis and
    // the next begins with the closing one, which puts the rates between them. A closing
    // parenthesis followed by a double quote would end a raw string early, so the text must not
    // contain that pair.
    return R"(Usage: vt58ctl COMMAND [ARGUMENT]... [OPTION]...
Configures, verifies, scans and logs VT58 thermocouple modules over Modbus RTU.

Commands:
  read [FIELD]...          read fields (all of them by default)
  write FIELD=VALUE...     check every value, write, then read each field back
  save FILE                save the module's settings as a profile (INI, section [module]);
                           - for standard output
  apply FILE               write and verify a profile, as write does, only what differs;
                           - reads it from standard input
  line FILE                the production-line loop: apply the profile to each module that
                           comes on the line, PASS or FAIL, until Ctrl+C
  scan                     without --port: look for modules on COM1 to COM16 at every rate
                           with --port: read the hardware ID at each of --addresses
  watch                    log both channel temperatures and the module temperature
  serve                    own the line and share it: Modbus TCP clients and other programs
                           (through tcp:// or modbus-tcp://) reach its modules through it
  doctor                   list the serial devices, why one does not open, and the fix
  calibrate                trim a channel's offset against --reference: wait until the
                           reading is stable, take it as found, write the offset, take it
                           as left, PASS or FAIL; more --reference points are checked

Fields: address baud parity stop ch1.type ch2.type ch1.offset ch2.offset (read and write),
  ch1.temp ch2.temp module.temp id (read only).
Values: baud in bit/s ()"
        + std::string(device::PcRatesText) + R"(), parity
  none|odd|even, stop 1|1.5|2, types K J R S T E B N, offsets -12.8 to 12.7 and temperatures in
  degrees C with one decimal ("open" for a broken thermocouple), address 1 to 247.

Options:
)" + cli::helpOptions(optionTexts(), 27, 96)
        + R"(
Exit status:
  0    done
  1    a file could not be written
  2    usage or an invalid value (nothing was sent)
  3    the port does not open
  4    no answer after the retries
  5    a Modbus exception
  6    a read-back that differs from what was written; calibrate: a point that
       fails, a correction beyond the offset's range, a reading not stable in time
       or an open thermocouple
  7    the MQTT broker refused the login
  130  stopped by Ctrl+C (a watch stopped so ends with 0)

Examples:
  vt58ctl read --port COM3
  vt58ctl write ch1.type=J ch1.offset=-0.4 --port COM3 --format json
  vt58ctl apply line7.ini --port /dev/ttyUSB0 --report shift.csv
  vt58ctl line line7.ini --port /dev/ttyUSB0 --report shift.csv
  vt58ctl apply golden.ini --port COM3 --keep-offsets
  vt58ctl calibrate --port COM3 --reference 0 --reference 100 --report cal.csv --certificate 14972.pdf
  vt58ctl scan --port COM3 --addresses 1-32
  vt58ctl watch --port COM3 --interval 5 --csv oven.csv
  vt58ctl watch --port COM3 --mqtt mqtt://broker.plant --mqtt-user line3 --mqtt-password-file ~/.line3.pw
  vt58ctl serve --port COM3 --listen modbus-tcp://:1502 --listen tcp://:5020
  vt58ctl watch --port COM3 --csv oven.csv --serve modbus-tcp://:1502
  vt58ctl --config /etc/vt58ctl/line1.conf     (as the service vt58ctl@line1 runs it)
)";
}

} // namespace vt58::ctl
