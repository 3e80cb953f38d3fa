/*
 * Turns option and command text into a SimConfig, and register banks back into text.
 * parseArguments takes the command line through Table, where most entries hand over to
 * applySetting; that sends register names on to applyModuleSetting and the template in
 * config.bank, and handles timing and faults itself. moduleBanks then copies the template once per
 * listed station. Value parsers report failure as an empty optional, while the setters return an
 * error text and an empty optional means success. A value is checked whole before it is stored, so
 * a refused one leaves the earlier setting in place.
 */
#include "SimConfig.h"

#include "cli/OptionTable.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace vt58::sim {

namespace {
// The position of a name is its register code, both when named() reads it and when describe()
// prints it, so the order is fixed: "T" at index 4 is code 4.
constexpr std::array<std::string_view, 8> TypeNames = { "K", "J", "R", "S", "T", "E", "B", "N" };
constexpr std::array<std::string_view, 3> ParityNames = { "none", "odd", "even" };
// Used for printing only. The "stop" setting takes the code, not the number of stop bits, so "1"
// there means 1.5 stop bits.
constexpr std::array<std::string_view, 3> StopNames = { "1", "1.5", "2" };

// Folds ASCII letters only, so the result does not depend on the locale and bytes above 127 pass
// through unchanged.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return out;
}

// Reads a whole number in decimal, or in hex after 0x. The entire text has to be used up: "12a", "
// 12" and "+12" all fail, as does a number too large for long long.
std::optional<long long> integer(std::string_view text)
{
    int base = 10;
    // from_chars does not take a 0x prefix itself, so it is cut off here. A bare "0x" is too short
    // for this branch and then fails as decimal, because the x is left over.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return v;
}

// Reads a plain or exponent number with a point as the decimal sign, whatever the locale.
// from_chars also accepts "inf" and "nan"; refusing them here lets callers get by with simple
// range comparisons, which a NaN would slip through.
std::optional<double> decimal(std::string_view text)
{
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Both bounds are included. The later casts to int, uint8_t, uint16_t or uint32_t rely on this
// check to lose nothing.
std::optional<long long> inRange(std::string_view text, long long lo, long long hi)
{
    const auto v = integer(text);
    if (!v || *v < lo || *v > hi)
        return std::nullopt;
    return v;
}

// Degrees in tenths, as the module's registers hold them.
std::optional<std::int16_t> tenths(std::string_view text)
{
    const auto v = decimal(text);
    if (!v)
        return std::nullopt;
    // Rounds to the nearest tenth, halves away from zero: "25.34" gives 253 and "-12.5" gives
    // -125. The range is tested on the rounded double, before the cast, since casting a value that
    // does not fit int16_t is undefined.
    const double t = std::round(*v * 10);
    if (t < -32768 || t > 32767)
        return std::nullopt;
    return static_cast<std::int16_t>(t);
}

// Milliseconds of "3s", "500ms" or "2.5" (seconds), up to an hour.
std::optional<int> duration(std::string_view text)
{
    double scale = 1000;
    // "ms" has to be tested before "s", because "500ms" also ends in s and would leave "500m",
    // which is no number. Here "500ms" becomes 500 at scale 1, while "3s" and "2.5" become 3000
    // and 2500 at scale 1000.
    if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
        scale = 1;
        text.remove_suffix(2);
    } else if (!text.empty() && text.back() == 's') {
        text.remove_suffix(1);
    }
    const auto v = decimal(text);
    // The limit applies after scaling, so "3600s" and "3600000ms" are both just allowed.
    if (!v || *v < 0 || *v * scale > 3'600'000)
        return std::nullopt;
    return static_cast<int>(std::lround(*v * scale));
}

// Any other word gives an empty optional, which is different from an optional holding false:
// callers must test the optional itself before they read the value.
std::optional<bool> onOff(std::string_view text)
{
    const std::string t = lower(text);
    if (t == "on" || t == "1" || t == "yes")
        return true;
    if (t == "off" || t == "0" || t == "no")
        return false;
    return std::nullopt;
}

// Accepts a name in either case or its code as a number: with TypeNames both "t" and "4" give 4.
// Names are tried first, and a number has to be a valid index of the array, so the result can
// index it again later.
template <std::size_t N> std::optional<int> named(std::string_view text, const std::array<std::string_view, N>& names)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (lower(names[i]) == lower(text))
            return int(i);
    }
    if (const auto v = inRange(text, 0, N - 1))
        return int(*v);
    return std::nullopt;
}

// Takes a code or a rate in one argument. Numbers 0 to 11 count as codes; anything else has to
// match a rate exactly, so "5" and "9600" both give code 5, and "9601" is refused.
std::optional<int> baudCode(std::string_view text)
{
    const auto v = integer(text);
    if (!v)
        return std::nullopt;
    if (*v >= 0 && *v <= 11)
        return int(*v);
    for (int code = 0; code <= 11; ++code) {
        if (rateOfCode(code) == *v)
            return code;
    }
    return std::nullopt;
}

// "MS", "MS,MS,..." (one per reply in turn, the last for the rest) or "MIN-MAX" (at random).
bool parseDelay(std::string_view text, SimConfig& c)
{
    const auto ms = [](std::string_view t) { return inRange(t, 0, 60000); };
    // The dash is looked for first, so a negative number such as "-5" is taken as a range with an
    // empty lower end and refused.
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        const auto lo = ms(text.substr(0, dash));
        const auto hi = ms(text.substr(dash + 1));
        if (!lo || !hi || *hi < *lo)
            return false;
        // Stored as the lower end and a width: "100-400" gives a delay of 100 and a spread of 300.
        // Clearing the steps keeps an earlier list from mixing with the range.
        c.delayMs = int(*lo);
        c.delaySpreadMs = int(*hi - *lo);
        c.delaySteps.clear();
        return true;
    }
    std::deque<int> steps;
    for (std::size_t at = 0;;) {
        const auto comma = text.find(',', at);
        // An empty item fails in the number parser, so an empty text, "5,,6" and a trailing comma
        // are all refused. The steps are collected in a local list, so a bad item leaves the
        // configuration unchanged.
        const auto v = ms(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        if (!v)
            return false;
        steps.push_back(int(*v));
        if (comma == std::string_view::npos)
            break;
        at = comma + 1;
    }
    // The last value becomes the lasting delay and the ones before it the steps to use up first:
    // "620,480,0" gives steps 620 and 480 and a delay of 0. A single "50" leaves no steps and a
    // delay of 50.
    c.delayMs = steps.back();
    steps.pop_back();
    c.delaySteps = std::move(steps);
    // A spread left from an earlier range would otherwise still apply to the list.
    c.delaySpreadMs = 0;
    return true;
}

// The message begins with the bare name, so that asSetting can put the dashes in front of it,
// while the same text without dashes suits a setting given by name alone.
std::string bad(std::string_view name, std::string_view value, std::string_view expected)
{
    return std::string(name) + ": expected " + std::string(expected) + ", got '" + std::string(value) + "'";
}
} // namespace

// With openIsError set, the open-circuit marker prints as "open", even if that value was given as
// a number. Offsets and errors pass false, since the same number is an ordinary value there.
std::string tenthsText(std::int16_t tenths, bool openIsError)
{
    if (openIsError && tenths == RegisterBank::OpenCircuit)
        return "open";
    char buf[16];
    // The sign is printed apart from the digits because -5 / 10 is 0 and would lose it: -5 prints
    // as "-0.5". std::abs works on the value widened to int, so -32768 is fine too and prints as
    // "-3276.8".
    std::snprintf(buf, sizeof buf, "%s%d.%d", tenths < 0 ? "-" : "", std::abs(tenths) / 10, std::abs(tenths) % 10);
    return buf;
}

// Decides whether applySetting passes a name on to the register bank. A new register setting needs
// both an entry here and a branch in applyModuleSetting; with only the branch, applySetting would
// report it as unknown.
bool isModuleSetting(std::string_view name)
{
    static constexpr std::string_view Names[] = { "address", "baud", "stop", "parity", "type1", "type2", "offset1",
        "offset2", "ch1", "ch2", "ch1-error", "ch2-error", "module-temp", "id", "settings-mode" };
    return std::find(std::begin(Names), std::end(Names), name) != std::end(Names);
}

// Changes at most one field of the given bank, and none when it returns an error. It works on any
// bank, be it the template in the configuration or a copy made for one module.
std::optional<std::string> applyModuleSetting(RegisterBank& b, std::string_view name, std::string_view value)
{
    if (name == "address") {
        const auto v = inRange(value, 1, 247);
        if (!v)
            return bad(name, value, "a station address 1 to 247");
        b.line.address = int(*v);
    } else if (name == "baud") {
        const auto v = baudCode(value);
        if (!v)
            return bad(name, value, "a baud code 0 to 11 or one of the rates 300 ... 115200 of the module's list");
        b.line.baudCode = *v;
    } else if (name == "stop") {
        const auto v = inRange(value, 0, 2);
        if (!v)
            return bad(name, value, "a stop-bits code 0 (1), 1 (1.5) or 2 (2)");
        b.line.stopCode = int(*v);
    } else if (name == "parity") {
        const auto v = named(value, ParityNames);
        if (!v)
            return bad(name, value, "none, odd, even or a parity code 0 to 2");
        b.line.parityCode = *v;
    } else if (name == "type1" || name == "type2") {
        const auto v = named(value, TypeNames);
        if (!v)
            return bad(name, value, "a thermocouple type K J R S T E B N or a code 0 to 7");
        // The channel in the name counts from 1 and the array from 0; the offset, temperature and
        // error settings below pick their element the same way.
        b.sensorType[name == "type1" ? 0 : 1] = *v;
    } else if (name == "offset1" || name == "offset2") {
        const auto v = tenths(value);
        if (!v)
            return bad(name, value, "degrees from -3276.8 to 3276.7");
        b.offset[name == "offset1" ? 0 : 1] = *v;
    } else if (name == "ch1" || name == "ch2" || name == "module-temp") {
        // An open sensor has no flag of its own: the marker value takes the place of the
        // temperature, and setting a number later closes the circuit again.
        const auto v = lower(value) == "open" ? std::optional<std::int16_t>(RegisterBank::OpenCircuit) : tenths(value);
        if (!v)
            return bad(name, value, "degrees from -3276.8 to 3276.7 or 'open'");
        if (name == "module-temp")
            b.moduleTemp = *v;
        else
            b.channel[name == "ch1" ? 0 : 1] = *v;
    } else if (name == "ch1-error" || name == "ch2-error") {
        const auto v = tenths(value);
        // The bounds are in tenths, so 10000 stands for 1000 degrees: "1000" is accepted and
        // "1000.1", which becomes 10001, is not.
        if (!v || *v < -10000 || *v > 10000)
            return bad(name, value, "degrees from -1000 to 1000");
        b.error[name == "ch1-error" ? 0 : 1] = *v;
    } else if (name == "id") {
        const auto v = inRange(value, 0, 0xFFFF);
        if (!v)
            return bad(name, value, "a hardware ID 0 to 65535 (0x prefix for hex)");
        b.hardwareId = std::uint16_t(*v);
    } else if (name == "settings-mode") {
        const auto v = onOff(value);
        if (!v)
            return bad(name, value, "on or off");
        b.settingsMode = *v;
    } else {
        return "unknown setting '" + std::string(name) + "'";
    }
    return std::nullopt;
}

// Applies one setting by name. Register settings go to the template bank only; banks that
// moduleBanks has already copied from it do not change here.
std::optional<std::string> applySetting(SimConfig& c, std::string_view name, std::string_view value)
{
    if (isModuleSetting(name)) {
        return applyModuleSetting(c.bank, name, value);
    } else if (name == "delay") {
        if (!parseDelay(value, c))
            return bad(
                name, value, "milliseconds 0 to 60000, a list of them such as 620,480,0, or a range such as 0-700");
    } else if (name == "turnaround" || name == "split") {
        const auto v = inRange(value, 0, 60000);
        if (!v)
            return bad(name, value, "milliseconds 0 to 60000");
        (name == "turnaround" ? c.turnaroundMs : c.splitMs) = int(*v);
    } else if (name == "drop" || name == "bad-crc") {
        // Fractions are allowed, so "0.5" means one in two hundred.
        const auto v = decimal(value);
        if (!v || *v < 0 || *v > 100)
            return bad(name, value, "a percentage 0 to 100");
        (name == "drop" ? c.dropPercent : c.badCrcPercent) = *v;
    } else if (name == "noise-temp") {
        const auto v = decimal(value);
        if (!v || *v < 0 || *v > 100)
            return bad(name, value, "degrees 0 to 100");
        // Kept in degrees as given, unlike the temperatures and offsets, which are rounded to
        // tenths.
        c.noiseTemp = *v;
    } else if (name == "settle") {
        const auto v = duration(value);
        if (!v)
            return bad(name, value, "a time 0 to 3600 s, such as 3s, 500ms or 2.5");
        c.settleMs = *v;
    } else if (name == "flood") {
        const auto v = inRange(value, 0, 100'000'000);
        if (!v)
            return bad(name, value, "a number of bytes 0 to 100000000");
        c.floodBytes = std::uint32_t(*v);
    } else if (name == "exception") {
        // An empty optional means that no exception is forced. Code 0 is refused rather than taken
        // as off, so turning it off takes the word.
        if (lower(value) == "off") {
            c.behaviour.exception.reset();
        } else {
            const auto v = inRange(value, 1, 255);
            if (!v)
                return bad(name, value, "an exception code 1 to 255 or off");
            c.behaviour.exception = std::uint8_t(*v);
        }
    } else if (name == "noise" || name == "short" || name == "ignore-writes" || name == "pacing" || name == "quiet") {
        const auto v = onOff(value);
        if (!v)
            return bad(name, value, "on or off");
        // The last branch takes whatever is left, which is "quiet". A name added to the condition
        // above needs its own branch here, or it would switch quiet instead.
        if (name == "noise")
            c.noise = *v;
        else if (name == "short")
            c.behaviour.shortRead = *v;
        else if (name == "ignore-writes")
            c.behaviour.ignoreWrites = *v;
        else if (name == "pacing")
            c.pacing = *v;
        else
            c.quiet = *v;
    } else {
        return "unknown setting '" + std::string(name) + "'";
    }
    return std::nullopt;
}

// Splits at the first colon, and both halves have to be complete numbers: "2:0x1092" gives address
// 2 and ID 4242, while "1:2:3" fails because "2:3" is no number.
std::optional<Station> parseStation(std::string_view text)
{
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto address = inRange(text.substr(0, colon), 1, 247);
    const auto id = inRange(text.substr(colon + 1), 0, 0xFFFF);
    if (!address || !id)
        return std::nullopt;
    return Station { int(*address), std::uint16_t(*id) };
}

std::optional<std::string> parseStations(std::string_view text, std::vector<Station>& out)
{
    std::vector<Station> stations;
    // Without a further comma the item runs to the end of the text, and at then lands one past the
    // size, which ends the loop. For "1:14972,2:4242" at goes 0, 8, 15 with a size of 14. Using <=
    // makes an empty text or a trailing comma yield one empty item, which is refused instead of
    // ignored.
    for (std::size_t at = 0; at <= text.size();) {
        const auto comma = std::min(text.find(',', at), text.size());
        const std::string_view item = text.substr(at, comma - at);
        const auto station = parseStation(item);
        if (!station)
            return bad(
                "--modules", item, "ADDRESS:ID pairs such as 1:14972,2:0x1092 (address 1 to 247, ID 0 to 65535)");
        // Only addresses have to differ; two modules may carry the same ID.
        for (const Station& s : stations) {
            if (s.address == station->address)
                return "--modules: address " + std::to_string(s.address) + " is given twice";
        }
        stations.push_back(*station);
        at = comma + 1;
    }
    // Replaces the whole list rather than adding to it, and only once every item has been
    // accepted.
    out = std::move(stations);
    return std::nullopt;
}

// Everything but the address and ID comes from the template, including the baud rate, sensor types
// and temperatures given on the command line.
RegisterBank bankOf(const SimConfig& config, const Station& station)
{
    RegisterBank bank = config.bank;
    bank.line.address = station.address;
    bank.hardwareId = station.id;
    return bank;
}

// Returns at least one bank: without a station list the template itself, with its own address and
// ID, is the single module. With a list, the template's address and ID are not used, which is why
// parseArguments refuses those options beside it.
std::vector<RegisterBank> moduleBanks(const SimConfig& config)
{
    if (config.modules.empty())
        return { config.bank };
    std::vector<RegisterBank> banks;
    for (const Station& station : config.modules)
        banks.push_back(bankOf(config, station));
    return banks;
}

std::optional<std::string> parseListen(std::string_view text, Listen& out)
{
    const std::string usage = "tcp://ADDRESS:PORT or modbus-tcp://ADDRESS:PORT, such as tcp://127.0.0.1:5020";
    const auto sep = text.find("://");
    if (sep == std::string_view::npos)
        return bad("--listen", text, usage);
    // Filled in locally and moved to out at the end, so an error halfway leaves the caller's value
    // as it was.
    Listen l;
    l.scheme = std::string(text.substr(0, sep));
    if (l.scheme != "tcp" && l.scheme != "modbus-tcp")
        return bad("--listen", text, usage);
    std::string_view rest = text.substr(sep + 3);
    std::string_view port;
    // An IPv6 address contains colons itself, so it needs brackets to set it apart from the port:
    // "[::1]:5020" gives host "::1" and port "5020".
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find("]:");
        if (close == std::string_view::npos)
            return bad("--listen", text, usage);
        l.host = std::string(rest.substr(1, close - 1));
        port = rest.substr(close + 2);
    } else {
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos || rest.find(':', colon + 1) != std::string_view::npos)
            return bad("--listen", text, usage);
        l.host = std::string(rest.substr(0, colon));
        port = rest.substr(colon + 1);
    }
    // Numbers only: the simulator listens on an address of this machine, never a name.
    for (const char c : l.host)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':'))
            return bad("--listen", text, usage);
    // Port 0 is let through on purpose, as the request for a free port; an empty port fails.
    const auto n = inRange(port, 0, 65535);
    if (!n)
        return bad("--listen", text, usage);
    l.port = int(*n);
    out = std::move(l);
    return std::nullopt;
}

namespace {
using Parsed = std::optional<std::string>;

// A setting of the "set" command, given on the command line.
Parsed asSetting(Arguments& a, std::string_view name, const std::string& value)
{
    // The name arrives without its dashes and is used unchanged as the setting's name. The error
    // starts with that name, so the prefix turns "baud: expected ..." into "--baud: expected ...".
    if (auto error = applySetting(a.config, name, value))
        return "--" + *error;
    return std::nullopt;
}

// For options that take no value: their presence alone means "on", and the value argument is
// ignored.
Parsed switchedOn(Arguments& a, std::string_view name, const std::string&)
{
    return asSetting(a, name, "on");
}

// Each entry joins an option's help text to the function that applies it. An entry using asSetting
// or switchedOn must have a name that applySetting knows. The entries with a function of their own
// are those that no setting matches, such as com, listen and seed, and no-pacing, which turns the
// setting "pacing" off. The setting settings-mode has no option here.
constexpr cli::Option<Arguments> Table[] = {
    { { .name = "com",
          .value = "N",
          .help = "make COMN (1 to 100) in the tool's port map: $VT58_PORT_MAP/COMN when VT58_PORT_MAP is set, "
                  "else $XDG_CONFIG_HOME/vt58-tool/ports/COMN (~/.config when XDG_CONFIG_HOME is unset); a symbolic "
                  "link to the terminal, removed when the simulator ends (a hidden .COMN.owner file beside it names "
                  "the simulator's process). An existing COMN is replaced only when it is a link left by a "
                  "simulator that died: one that dangles, or whose owner file names a process that is gone.",
          .section = "Publishing the terminal" },
        [](Arguments& a, std::string_view, const std::string& v) -> Parsed {
            const auto n = inRange(v, 1, 100);
            if (!n)
                return bad("--com", v, "a port number 1 to 100");
            a.config.com = int(*n);
            return std::nullopt;
        } },
    { { .name = "link",
          .value = "PATH",
          .help = "make a symbolic link to the terminal at PATH instead (or as well), with its owner file and the "
                  "same rule for an existing PATH",
          .complete = "<files>" },
        [](Arguments& a, std::string_view, const std::string& v) -> Parsed {
            // An empty path has to be refused, because parseArguments reads an empty link as no
            // link asked for.
            if (v.empty())
                return "--link needs a path";
            a.config.link = v;
            return std::nullopt;
        } },
    { { .name = "listen",
          .value = "URL",
          .help = "serve the module over TCP instead of on a pseudo-terminal: tcp://ADDRESS:PORT takes RTU frames "
                  "over a plain stream (as a serial server in raw mode), modbus-tcp://ADDRESS:PORT speaks Modbus TCP "
                  "(as a gateway, the unit id being the station address). tcp://:PORT listens on 127.0.0.1 and ::1 "
                  "only; port 0 takes a free one. The first line printed is the URL with its port. Every module "
                  "hears every request: the server's line settings hold, whatever rate the registers name" },
        [](Arguments& a, std::string_view, const std::string& v) -> Parsed {
            return parseListen(v, a.config.listen);
        } },
    { { .name = "address",
          .value = "N",
          .help = "station address 1 to 247 [1]",
          .section = "Module registers (defaults in brackets)" },
        asSetting },
    { { .name = "baud",
          .value = "CODE|RATE",
          .help = "baud code 0 to 11 or its rate: 300 600 1200 2400 4800 9600 19200 38400 43000 56000 57600 115200 "
                  "[5 = 9600]",
          .complete = "300 600 1200 2400 4800 9600 19200 38400 43000 56000 57600 115200" },
        asSetting },
    { { .name = "stop", .value = "CODE", .help = "stop bits code: 0 = 1, 1 = 1.5, 2 = 2 [0]", .complete = "0 1 2" },
        asSetting },
    { { .name = "parity",
          .value = "CODE|NAME",
          .help = "parity code: 0 = none, 1 = odd, 2 = even [0]",
          .complete = "none odd even" },
        asSetting },
    { { .name = "type1",
          .value = "T",
          .help = "channel 1's thermocouple type K J R S T E B N, or its code 0 to 7 [K]",
          .complete = "K J R S T E B N" },
        asSetting },
    { { .name = "type2",
          .value = "T",
          .help = "channel 2's thermocouple type, as --type1 [K]",
          .complete = "K J R S T E B N" },
        asSetting },
    { { .name = "offset1", .value = "D", .help = "channel 1's offset in degrees, kept in tenths [0]" }, asSetting },
    { { .name = "offset2", .value = "D", .help = "channel 2's offset in degrees, kept in tenths [0]" }, asSetting },
    { { .name = "ch1",
          .value = "D",
          .help = "channel 1's temperature in degrees C, or 'open' for a broken sensor, which reads as the error "
                  "value -2048 [25.3]" },
        asSetting },
    { { .name = "ch2", .value = "D", .help = "channel 2's temperature, as --ch1 [26.5]" }, asSetting },
    { { .name = "ch1-error",
          .value = "D",
          .help = "what channel 1's sensor reads above its temperature, in degrees: the reading is the temperature "
                  "plus the error plus the offset [0]" },
        asSetting },
    { { .name = "ch2-error", .value = "D", .help = "channel 2's sensor error, as --ch1-error [0]" }, asSetting },
    { { .name = "module-temp", .value = "D", .help = "module temperature in degrees C, or 'open' [31.0]" }, asSetting },
    { { .name = "id", .value = "N", .help = "hardware ID 0 to 65535, 0x for hex [0x3A7C]" }, asSetting },
    { { .name = "modules",
          .value = "LIST",
          .help = "several modules on the line, as ADDRESS:ID pairs such as 1:14972,2:4242; each answers its own "
                  "address and starts with the other registers given (leave out --address and --id then)" },
        [](Arguments& a, std::string_view, const std::string& v) { return parseStations(v, a.config.modules); } },
    { { .name = "turnaround",
          .value = "MS",
          .help = "delay between the end of a request and the reply [5]",
          .section = "Line timing" },
        asSetting },
    { { .name = "no-pacing", .help = "send replies at once instead of at the module's rate (speed tests)" },
        [](Arguments& a, std::string_view, const std::string&) { return asSetting(a, "pacing", "off"); } },
    { { .name = "drop", .value = "P", .help = "ignore P percent of the requests", .section = "Faults on purpose" },
        asSetting },
    { { .name = "bad-crc", .value = "P", .help = "corrupt the CRC of P percent of the replies" }, asSetting },
    { { .name = "split", .value = "MS", .help = "send each reply in two halves, MS apart" }, asSetting },
    { { .name = "delay",
          .value = "MS",
          .help = "answer MS later than the turnaround; MS,MS,... gives each reply the next delay in turn and the "
                  "last one to the rest, MIN-MAX each reply a delay at random (repeated by --seed)" },
        asSetting },
    { { .name = "noise", .help = "put a few stray bytes on the line now and then" }, switchedOn },
    { { .name = "noise-temp",
          .value = "D",
          .help = "add noise to every channel reading, evenly spread within plus or minus D degrees (--seed repeats "
                  "it) [0]" },
        asSetting },
    { { .name = "settle",
          .value = "TIME",
          .help = "after a set ch1 or set ch2, the reading moves to the new temperature over TIME (3s, 500ms), as a "
                  "sensor settles in a calibrator [0]" },
        asSetting },
    { { .name = "flood", .value = "BYTES", .help = "answer the next request with that many random bytes" }, asSetting },
    { { .name = "exception", .value = "CODE", .help = "answer every request with this exception code" }, asSetting },
    { { .name = "short", .help = "answer a read of two registers with the first register only" }, switchedOn },
    { { .name = "ignore-writes", .help = "acknowledge writes but keep the old values" }, switchedOn },
    { { .name = "seed",
          .value = "N",
          .help = "seed of the random choices, for a run that can be repeated (the seed of every run is logged)" },
        [](Arguments& a, std::string_view, const std::string& v) -> Parsed {
            // The upper bound is the largest 32-bit value, so the cast below keeps every accepted
            // seed as it is.
            const auto n = inRange(v, 0, 0xFFFFFFFFLL);
            if (!n)
                return bad("--seed", v, "a number 0 to 4294967295");
            a.config.seed = std::uint32_t(*n);
            return std::nullopt;
        } },
    { { .name = "quiet", .help = "log nothing on standard error", .section = "Other" }, switchedOn },
    { { .name = "help", .shortName = 'h', .help = "show this help" },
        [](Arguments& a, std::string_view, const std::string&) -> Parsed {
            // Only notes the wish. Parsing goes on, so a wrong argument elsewhere on the line is
            // still reported as an error.
            a.help = true;
            return std::nullopt;
        } },
};
} // namespace

// Hands out the texts of the same table that parses the options, so the list in helpText follows
// every change made there.
std::vector<cli::OptionText> optionTexts()
{
    return cli::textsOf<Arguments>(Table);
}

// Applies the options from left to right, so a repeated one overrides the earlier. On an error,
// out keeps whatever was applied before it and should not be used as a full configuration.
std::optional<std::string> parseArguments(const std::vector<std::string>& args, Arguments& out)
{
    bool addressOrId = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // rfind with position 0 tests only the start of the argument, so this asks whether it
        // begins with two dashes. What is neither a long nor a known short option is refused, as
        // there are no positional arguments.
        if (args[i].rfind("--", 0) != 0 && !cli::isShortOption<Arguments>(Table, args[i]))
            return "unexpected argument '" + args[i] + "'";
        const cli::OptionText* taken = nullptr;
        if (auto error = cli::takeOption<Arguments>(Table, args, i, out, taken))
            return error;
        // Has to be remembered while parsing: afterwards an address or ID given with its default
        // value looks the same as one never given.
        addressOrId = addressOrId || taken->name == "address" || taken->name == "id";
    }
    // Conflicts are checked after the loop, so they are found whichever option came first.
    if (addressOrId && !out.config.modules.empty())
        return "--modules gives each module its address and ID: leave out --address and --id";
    if (out.config.listen.enabled() && (out.config.com || !out.config.link.empty()))
        return "--listen serves over TCP: --com and --link publish a pseudo-terminal, leave them out";
    return std::nullopt;
}

// Covers the template bank only; delays, faults and the station list do not appear in the text.
std::string describe(const SimConfig& c)
{
    return describe(c.bank);
}

// The codes index the name arrays without a check, so stop and parity have to be 0 to 2 and the
// types 0 to 7, as applyModuleSetting ensures for the values it stores.
std::string describe(const RegisterBank& b)
{
    char buf[512];
    // The arguments must follow the order of the format string exactly. %s needs a terminated
    // string, hence the std::string copies; these temporaries live until the call has returned, so
    // their c_str() pointers stay valid that long. A text longer than the buffer would be cut, not
    // overrun it.
    std::snprintf(buf, sizeof buf,
        "address=%d baud=%d (%d bit/s) stop=%d (%s) parity=%d (%s) type1=%s type2=%s offset1=%s offset2=%s "
        "ch1=%s ch2=%s module-temp=%s id=0x%04X settings-mode=%s ch1-error=%s ch2-error=%s",
        b.line.address, b.line.baudCode, rateOfCode(b.line.baudCode), b.line.stopCode,
        std::string(StopNames[std::size_t(b.line.stopCode)]).c_str(), b.line.parityCode,
        std::string(ParityNames[std::size_t(b.line.parityCode)]).c_str(),
        std::string(TypeNames[std::size_t(b.sensorType[0])]).c_str(),
        std::string(TypeNames[std::size_t(b.sensorType[1])]).c_str(), tenthsText(b.offset[0], false).c_str(),
        tenthsText(b.offset[1], false).c_str(), tenthsText(b.channel[0], true).c_str(),
        tenthsText(b.channel[1], true).c_str(), tenthsText(b.moduleTemp, true).c_str(), b.hardwareId,
        b.settingsMode ? "on" : "off", tenthsText(b.error[0], false).c_str(), tenthsText(b.error[1], false).c_str());
    return buf;
}

// The option list is generated from the table, but the rest is written by hand: the setting names,
// ranges and command list have to be updated along with the code. The raw string ends at the first
// closing parenthesis followed by a double quote, so the text itself must not contain that pair.
std::string helpText()
{
    return R"(Usage: vt58-sim [OPTION]...
Simulates a VT58 two-channel thermocouple module, a Modbus RTU slave, on a pseudo-terminal.
The first line printed is the terminal's path, followed by the COM name with --com; then the
module serves until it is stopped (Ctrl-C, SIGTERM). Requests and replies are logged on
standard error as hex with a millisecond timestamp.

)" + cli::helpOptions(optionTexts(), 23, 96)
        + R"(
Commands on standard input, one per line; each is answered by one line on standard output,
"ok ..." or "error: ...":
  set NAME VALUE       change a setting now; NAME is an option's name without the dashes:
                       address baud stop parity type1 type2 offset1 offset2 ch1 ch2
                       ch1-error ch2-error module-temp id settings-mode turnaround delay
                       split drop bad-crc noise-temp settle flood exception (CODE or off)
                       noise short ignore-writes pacing quiet (on or off). Example:
                       set ch1 -12.5, set ch2 open, set ch1-error 0.7. A register
                       setting reaches every module on the line (address and id only one)
  show                 print every register value on one line (modules apart by " | ")
  add ADDRESS:ID       put a module on the line, with the registers given at start and by set
  remove ADDRESS       take the module at that address off the line
  inject HEX           put these bytes on the line now, e.g. inject 01 03 02 00 05 78 47
  flood BYTES          answer the next request with that many random bytes
  unplug               close the line as a pulled USB adapter does: the tool's port hangs up
                       and the published link is removed
  plug                 come back on a new terminal; the link points to it again
  help                 list the commands

How the module is modelled (our assumptions):
  - It answers its own station address and also address 0 (the tool's probe uses 0), with
    functions 0x03, 0x06 and 0x10. Registers 0x0000 to 0x002F that have no meaning read as 0.
    Other registers give exception 0x02, other functions 0x01, bad values 0x03 (a station
    address outside 1 to 247, a baud code above 11, a stop or parity code above 2, a sensor
    type above 7, a settings-mode value other than 0 or 1). Frames with a wrong CRC, and
    frames for other stations, get no answer.
  - The channel temperature registers read the temperature plus the sensor's error, the
    noise and what is left of settling, to the tenth, plus the channel's offset; an open
    sensor reads -2048 whatever the offset.
  - Writing 1 to 0x010A enters settings mode (logged); writes are taken in either mode.
  - A change of station address, baud rate, parity or stop bits takes effect after the reply
    has gone out at the old settings: talk to it at the new settings afterwards.
  - Like a UART, it hears only noise unless the terminal is set to its own rate with 8 data
    bits; it reads the rate the tool set (BOTHER rates included) at each request and stays
    silent otherwise. Stop bits and parity are not matched: a receiver samples only the first
    stop bit, and a pseudo-terminal does not keep the parity flag. Replies are paced by the
    bits of a character at the module's parity and stop bits.
  - A request ends when its length is complete (0x03, 0x06, 0x10) or after 3.5 character
    times of silence (at least 1.75 ms).
  - While no program has the terminal open, nothing is sent and stray input is discarded.
  - Modules on one line each hear at their own rate and answer their own address; replies of
    several modules at once (address 0, or two at one address) overlap: a 0 bit of either wins,
    which a master sees as a bad CRC. The line paces replies at the rate of the module that
    answered last.

The end of standard input stops the commands, not the module.
Exit status: 0 when stopped by SIGINT, SIGTERM or SIGHUP; 2 for bad arguments; 1 when the
terminal or a link cannot be made.
)";
}

} // namespace vt58::sim
