/*
 * Turns the command line of vt58-trend into a TrendOptions, driven by one table. Each row of the
 * table holds an option's name and texts with a handler that checks the value and either stores it
 * or returns an error message. parseTrendOptions walks the arguments, keeps a bare word as the log
 * to review, hands the others to cli::takeOption with the table, and tests the combinations last.
 * The help is made from the same table, so a new row reaches both the parser and the help text.
 */
#include "TrendOptions.h"

#include "cli/OptionTable.h"
#include "device/Registers.h"
#include "master/AddressList.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace vt58::trend {

namespace {

// from_chars must use up the whole text and the result must lie within lo to hi, both included.
// With 1 to 2, "2" passes, while "2x", " 2", "+2", "3" and the empty text give nothing, as does a
// number too large for a long.
std::optional<long> wholeNumber(std::string_view t, long lo, long hi)
{
    long v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v < lo || v > hi)
        return std::nullopt;
    return v;
}

// Makes the settings on first use, so o.line stays empty until one of --baud, --parity and --stop
// has been accepted. After --baud alone, parity and stop bits are PortSettings' defaults, and the
// window then takes the whole line from here instead of mixing in saved values.
master::PortSettings& lineOf(TrendOptions& o)
{
    if (!o.line)
        o.line = master::PortSettings();
    return *o.line;
}

using Parsed = std::optional<std::string>;

// pcRuns picks the rates listed, the same test that fills the window's rate box.
constexpr device::RateText baudHelp = device::rateText("bit/s: ", " ", device::pcRuns, " [9600]");

constexpr cli::Option<TrendOptions> Table[] = {
    { { .name = "port",
          .value = "PORT",
          .help = "COMn, a device path such as /dev/ttyUSB0, or a network line: rfc2217://HOST:PORT (a serial "
                  "server's telnet port with COM-port control), tcp://HOST:PORT (its raw TCP port) or "
                  "modbus-tcp://HOST[:PORT] (a Modbus TCP gateway); polling starts at once",
          .complete = "_vt58_trend_ports" },
        [](TrendOptions& o, std::string_view, const std::string& v) -> Parsed {
            if (v.empty())
                return "--port takes COMn, a device path or a URL";
            o.port = v;
            return std::nullopt;
        } },
    { { .name = "baud", .value = "RATE", .help = baudHelp, .complete = device::PcRatesText },
        [](TrendOptions& o, std::string_view, const std::string& v) -> Parsed {
            // Only tested, to refuse a whole number that is not one of the module's rates; the
            // number stored comes from wholeNumber.
            const auto code = device::parseValue(device::field(device::FieldId::baud), v);
            const auto n = wholeNumber(v, 1, 1000000);
            if (!code || !n)
                return "--baud takes a rate the module speaks, such as 9600, not '" + v + "'";
            lineOf(o).bitsPerSecond = static_cast<int>(*n);
            return std::nullopt;
        } },
    { { .name = "parity", .value = "none|odd|even", .help = "[none]", .complete = "none odd even" },
        [](TrendOptions& o, std::string_view, const std::string& v) -> Parsed {
            const auto code = device::parseValue(device::field(device::FieldId::parity), v);
            if (!code)
                return "--parity takes none, odd or even, not '" + v + "'";
            // The code is also the index in the window's parity box, where None, Odd and Even
            // stand in that order.
            lineOf(o).parityCode = *code;
            return std::nullopt;
        } },
    { { .name = "stop", .value = "1|2", .help = "stop bits [1]", .complete = "1 2" },
        [](TrendOptions& o, std::string_view, const std::string& v) -> Parsed {
            const auto n = wholeNumber(v, 1, 2);
            if (!n)
                return "--stop takes 1 or 2, not '" + v + "'";
            lineOf(o).stopBits = static_cast<int>(*n);
            return std::nullopt;
        } },
    { { .name = "address", .value = "LIST", .help = "station addresses polled in turn, such as 1,2,5-8 [1]" },
        [](TrendOptions& o, std::string_view, const std::string& v) -> Parsed {
            o.addresses = master::parseAddressList(v);
            if (!o.addresses)
                return "--address takes addresses from 1 to 247, such as 1 or 1,2,5-8, not '" + v + "'";
            return std::nullopt;
        } },
    { { .name = "interval", .value = "SECONDS", .help = "time between the starts of two rounds, 0.1 to 3600 [1]" },
        [](TrendOptions& o, std::string_view, const std::string& v) -> Parsed {
            const auto n = device::parseNumber(v);
            if (!n || *n < 0.1 || *n > 3600)
                return "--interval takes seconds from 0.1 to 3600, not '" + v + "'";
            // 2.5 seconds become 2500. Rounding matters because a product that lands just under a
            // whole number would lose a millisecond in a plain cast.
            o.intervalMs = static_cast<int>(std::lround(*n * 1000));
            return std::nullopt;
        } },
    { { .name = "connect-timeout",
          .value = "MS",
          .help = "how long a network line may take to resolve its host and connect [2000]" },
        [](TrendOptions& o, std::string_view, const std::string& v) -> Parsed {
            const auto n = wholeNumber(v, 1, 600000);
            if (!n)
                return "--connect-timeout takes milliseconds, 1 or more, not '" + v + "'";
            o.connectTimeoutMs = static_cast<int>(*n);
            return std::nullopt;
        } },
    { { .name = "csv",
          .value = "FILE",
          .help = "append every sample to FILE as it is taken [a new file in $XDG_DATA_HOME/vt58-trend/, "
                  "~/.local/share when XDG_DATA_HOME is unset]",
          .complete = "<files>" },
        [](TrendOptions& o, std::string_view, const std::string& v) -> Parsed {
            if (v.empty())
                return "--csv takes a file name";
            o.csv = v;
            return std::nullopt;
        } },
    { { .name = "export",
          .value = "FILE",
          .help = "draw the log's charts into FILE (.png or .svg) as the window exports them, and exit without "
                  "a window",
          .complete = "<files>" },
        [](TrendOptions& o, std::string_view, const std::string& v) -> Parsed {
            // Only a lower-cased copy is compared, so "Trend.PNG" passes and the path is stored as
            // typed. The cast to unsigned char is needed because tolower is undefined for the
            // negative values that bytes beyond ASCII can have in a char.
            const auto lower = [](std::string t) {
                for (char& c : t)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return t;
            }(v);
            if (!lower.ends_with(".png") && !lower.ends_with(".svg"))
                return "--export takes a file name ending in .png or .svg, not '" + v + "'";
            o.exportTo = v;
            return std::nullopt;
        } },
    { { .name = "size", .value = "WxH", .help = "the exported picture's width and height in pixels [1200x700]" },
        [](TrendOptions& o, std::string_view, const std::string& v) -> Parsed {
            // The text is cut at the first x: "1200x700" gives "1200" and "700". A second x stays
            // in the height, so "1200x700x2" is refused by wholeNumber, and without an x both
            // halves are empty.
            const auto x = v.find('x');
            const auto w
                = x == std::string::npos ? std::nullopt : wholeNumber(std::string_view(v).substr(0, x), 200, 8000);
            const auto h
                = x == std::string::npos ? std::nullopt : wholeNumber(std::string_view(v).substr(x + 1), 100, 8000);
            if (!w || !h)
                return "--size takes WIDTHxHEIGHT in pixels, from 200x100 to 8000x8000, such as 1200x700, not '" + v
                    + "'";
            o.size = std::pair(static_cast<int>(*w), static_cast<int>(*h));
            return std::nullopt;
        } },
    // Neither ends the parse: a bad option beside --help is still reported.
    { { .name = "help", .shortName = 'h', .help = "print this help and exit" },
        [](TrendOptions& o, std::string_view, const std::string&) -> Parsed {
            o.help = true;
            return std::nullopt;
        } },
    { { .name = "version", .help = "print the version and exit" },
        [](TrendOptions& o, std::string_view, const std::string&) -> Parsed {
            o.version = true;
            return std::nullopt;
        } },
};

} // namespace

std::vector<cli::OptionText> optionTexts()
{
    return cli::textsOf<TrendOptions>(Table);
}

std::optional<std::string> parseTrendOptions(const std::vector<std::string>& args, TrendOptions& out)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) != 0 && !cli::isShortOption<TrendOptions>(Table, a)) {
            if (out.review)
                return "one log to review at a time, not '" + out.review.value() + "' and '" + a + "'";
            out.review = a;
            continue;
        }
        const cli::OptionText* taken = nullptr;
        if (auto error = cli::takeOption<TrendOptions>(Table, args, i, out, taken)) {
            // Only a wrong name or a missing value sends the reader to the list of options.
            const bool noValue = taken && !taken->value.empty() && error->ends_with(" needs a value");
            // A refused value, as in --stop 3, has taken set and a message of its own, so it is
            // returned without the pointer to --help.
            return !taken || noValue ? *error + ": see vt58-trend --help" : *error;
        }
    }
    // These rules wait until all arguments are read, so the order of the options does not matter:
    // --size may stand before --export. Since --export needs a log and a log excludes --port, an
    // export cannot be combined with polling either.
    if (out.review && out.port)
        return "either --port to poll or a log to review, not both";
    if (out.exportTo && !out.review)
        return "--export draws a log: give the log too, as in vt58-trend LOG.csv --export FILE.png";
    if (out.size && !out.exportTo)
        return "--size is the size of an --export picture: give --export too";
    return std::nullopt;
}

std::string trendHelpText()
{
    return "Usage: vt58-trend [OPTION]... [LOG.csv]\n"
           "       vt58-trend LOG.csv --export FILE.png|FILE.svg [--size WxH]\n"
           "Live temperature trends of VT58 modules, logged as CSV; or a log opened for review\n"
           "(followed while it grows).\n\nOptions:\n"
        + cli::helpOptions(optionTexts(), 26, 96)
        + "\nThe window's texts are Chinese; VT58_LANG=en shows them in English.\n";
}

} // namespace vt58::trend
