#include "TrendOptions.h"

#include "device/Registers.h"
#include "master/AddressList.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

namespace vt58::trend {

namespace {

std::optional<long> wholeNumber(std::string_view t, long lo, long hi)
{
    long v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v < lo || v > hi)
        return std::nullopt;
    return v;
}

master::PortSettings& lineOf(TrendOptions& o)
{
    if (!o.line)
        o.line = master::PortSettings();
    return *o.line;
}

struct Option {
    const char* name;
    const char* value; // nullptr for a flag
    const char* help;
    // Nothing when the value was taken, else the message.
    std::function<std::optional<std::string>(const std::string&, TrendOptions&)> take;
};

const std::vector<Option>& optionTable()
{
    static const std::vector<Option> table = {
        { "--port", "PORT", "COMn or a device path such as /dev/ttyUSB0; polling starts at once",
            [](const std::string& v, TrendOptions& o) -> std::optional<std::string> {
                if (v.empty())
                    return "--port takes COMn or a device path";
                o.port = v;
                return std::nullopt;
            } },
        { "--baud", "RATE", "bit/s: 300 600 1200 2400 4800 9600 19200 38400 57600 115200 [9600]",
            [](const std::string& v, TrendOptions& o) -> std::optional<std::string> {
                const auto code = device::parseValue(device::field(device::FieldId::baud), v);
                const auto n = wholeNumber(v, 1, 1000000);
                if (!code || !n)
                    return "--baud takes a rate the module speaks, such as 9600, not '" + v + "'";
                lineOf(o).bitsPerSecond = static_cast<int>(*n);
                return std::nullopt;
            } },
        { "--parity", "none|odd|even", "[none]",
            [](const std::string& v, TrendOptions& o) -> std::optional<std::string> {
                const auto code = device::parseValue(device::field(device::FieldId::parity), v);
                if (!code)
                    return "--parity takes none, odd or even, not '" + v + "'";
                lineOf(o).parityCode = *code;
                return std::nullopt;
            } },
        { "--stop", "1|2", "stop bits [1]",
            [](const std::string& v, TrendOptions& o) -> std::optional<std::string> {
                const auto n = wholeNumber(v, 1, 2);
                if (!n)
                    return "--stop takes 1 or 2, not '" + v + "'";
                lineOf(o).stopBits = static_cast<int>(*n);
                return std::nullopt;
            } },
        { "--address", "LIST", "station addresses polled in turn, such as 1,2,5-8 [1]",
            [](const std::string& v, TrendOptions& o) -> std::optional<std::string> {
                o.addresses = master::parseAddressList(v);
                if (!o.addresses)
                    return "--address takes addresses from 1 to 247, such as 1 or 1,2,5-8, not '" + v + "'";
                return std::nullopt;
            } },
        { "--interval", "SECONDS", "time between the starts of two rounds, 0.1 to 3600 [1]",
            [](const std::string& v, TrendOptions& o) -> std::optional<std::string> {
                const auto n = device::parseNumber(v);
                if (!n || *n < 0.1 || *n > 3600)
                    return "--interval takes seconds from 0.1 to 3600, not '" + v + "'";
                o.intervalMs = static_cast<int>(std::lround(*n * 1000));
                return std::nullopt;
            } },
        { "--csv", "FILE", "append every sample to FILE as it is taken",
            [](const std::string& v, TrendOptions& o) -> std::optional<std::string> {
                if (v.empty())
                    return "--csv takes a file name";
                o.csv = v;
                return std::nullopt;
            } },
        { "--help", nullptr, "print this help and exit",
            [](const std::string&, TrendOptions& o) -> std::optional<std::string> {
                o.help = true;
                return std::nullopt;
            } },
        { "--version", nullptr, "print the version and exit",
            [](const std::string&, TrendOptions& o) -> std::optional<std::string> {
                o.version = true;
                return std::nullopt;
            } },
    };
    return table;
}

} // namespace

std::optional<std::string> parseTrendOptions(const std::vector<std::string>& args, TrendOptions& out)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (a == "-h")
            a = "--help";
        if (a.rfind("--", 0) != 0) {
            if (out.review)
                return "one log to review at a time, not '" + out.review.value() + "' and '" + a + "'";
            out.review = a;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        if (const auto eq = a.find('='); eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            inlineValue = true;
        }
        const auto& table = optionTable();
        const auto it = std::find_if(table.begin(), table.end(), [&](const Option& o) { return a == o.name; });
        if (it == table.end())
            return "unknown option '" + a + "': see vt58-trend --help";
        if (it->value && !inlineValue) {
            if (i + 1 >= args.size())
                return a + " needs a value: see vt58-trend --help";
            value = args[++i];
        } else if (!it->value && inlineValue) {
            return a + " takes no value";
        }
        if (auto error = it->take(value, out))
            return error;
    }
    if (out.review && out.port)
        return "either --port to poll or a log to review, not both";
    return std::nullopt;
}

std::string trendHelpText()
{
    std::string out = "Usage: vt58-trend [OPTION]... [LOG.csv]\n"
                      "Live temperature trends of VT58 modules, logged as CSV; or a log opened for review\n"
                      "(followed while it grows).\n\nOptions:\n";
    for (const Option& o : optionTable()) {
        std::string left = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
        left.resize(std::max<std::size_t>(left.size() + 2, 26), ' ');
        out += left + o.help + "\n";
    }
    out += "\nThe window's texts are Chinese; VT58_LANG=en shows them in English.\n";
    return out;
}

} // namespace vt58::trend
