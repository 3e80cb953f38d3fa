/*
 * Turns one calibration option and its text into fields of CalibrateOptions, or into a message for
 * the user. Temperatures pass through tenthsOfText and are kept as whole tenths; names for the
 * record pass through recordText. A value is stored only after its checks, so a refused option
 * leaves the struct as it was.
 */
#include "CalibrateOptions.h"

#include "cli/OptionTable.h"
#include "device/Registers.h"

#include <cmath>

namespace vt58::ctl {

namespace {
// The points that fit on the certificate's one page.
constexpr std::size_t MaxPoints = 10;
constexpr std::size_t MaxNameBytes = 200;

// Degrees with at most one decimal, as tenths; nothing for any other text.
std::optional<int> tenthsOfText(const std::string& text)
{
    // Counts the dot and what follows it: "0.5" leaves 2 and passes, "0.25" leaves 3 and is
    // refused rather than rounded.
    const auto dot = text.find('.');
    if (dot != std::string::npos && text.size() - dot > 2)
        return std::nullopt;
    const auto v = device::parseNumber(text);
    // At the limit, 3276.7 becomes 32767, the most a signed 16-bit number holds.
    if (!v || std::abs(*v) > 3276.7)
        return std::nullopt;
    // Rounds, because a product just below a whole number would lose a tenth if it were cut off.
    return static_cast<int>(std::lround(*v * 10));
}

// A name or text for the record: printable, without the line ends and tabs that would break a
// row of the report or of the certificate's data.
std::optional<std::string> recordText(const std::string& name, const std::string& value)
{
    if (value.size() > MaxNameBytes)
        return name + " takes at most 200 bytes";
    // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and being
    // refused where char is signed.
    for (const char ch : value)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
            return name + " takes printable text, without line ends or tabs";
    return std::nullopt;
}
} // namespace

std::optional<std::string> parseCalibrateOption(
    const std::string& name, const std::string& value, CalibrateOptions& out)
{
    if (name == "--channel") {
        // Replaces the list, so a repeated --channel overrides the earlier one, while --reference
        // adds to its list.
        if (value == "1" || value == "2")
            out.channels = { value == "1" ? 0 : 1 };
        else if (value == "both")
            out.channels = { 0, 1 };
        else
            return "--channel takes 1, 2 or both";
    } else if (name == "--reference") {
        const auto t = tenthsOfText(value);
        if (!t)
            return "--reference takes degrees C with at most one decimal (the module's tenth), such as 100 or -0.5, "
                   "not '"
                + value + "'";
        if (out.referencesTenths.size() >= MaxPoints)
            return "--reference is given more than 10 times: a certificate holds 10 points";
        out.referencesTenths.push_back(*t);
    } else if (name == "--tolerance") {
        const auto t = tenthsOfText(value);
        if (!t || *t < 0 || *t > 1000)
            return "--tolerance takes degrees from 0 to 100 with at most one decimal, such as 0.2";
        out.toleranceTenths = *t;
    } else if (name == "--stable") {
        const auto x = value.find('x');
        const auto count = x == std::string::npos ? std::nullopt : cli::wholeNumber(value.substr(0, x), 2, 1000);
        const auto band = x == std::string::npos ? std::nullopt : tenthsOfText(value.substr(x + 1));
        // "10x0.1" gives a count of 10 and a band of 1 tenth; without an x both are empty and end
        // here.
        if (!count || !band || *band < 0 || *band > 1000)
            return "--stable takes NxB: N readings in a row (2 to 1000) that lie within B degrees (one decimal at "
                   "most), such as 10x0.1";
        out.stableCount = static_cast<int>(*count);
        out.stableBandTenths = *band;
    } else if (name == "--settle-timeout") {
        std::string text = value;
        if (!text.empty() && text.back() == 's')
            text.pop_back();
        const auto s = device::parseNumber(text);
        // A bare "s" is empty by now and is refused. Fractions pass: 1.5 becomes 1500 ms, and the
        // top value, 86400000 ms, still fits an int.
        if (text.empty() || !s || *s < 1 || *s > 86400)
            return "--settle-timeout takes seconds from 1 to 86400, such as 120 or 120s";
        out.settleTimeoutMs = static_cast<int>(std::lround(*s * 1000));
    } else if (name == "--check-only") {
        out.checkOnly = true;
    } else if (name == "--no-prompt") {
        out.noPrompt = true;
    } else if (name == "--operator") {
        if (auto error = recordText(name, value))
            return error;
        out.operatorName = value;
    } else if (name == "--instrument") {
        if (auto error = recordText(name, value))
            return error;
        out.instrument = value;
    } else if (name == "--certificate") {
        if (value.empty() || value.back() == '/')
            return "--certificate needs a FILE.pdf";
        // The folder has to be the same for every ID, because checkCertificate tests it before
        // {id} is replaced.
        if (const auto id = value.find("{id}"); id != std::string::npos && value.find('/', id) != std::string::npos)
            return "--certificate takes {id} in the file's name, not in its folder";
        out.certificate = value;
    } else if (name == "--calibrate") {
        out.onLine = true;
    } else {
        return "unknown option '" + name + "'";
    }
    return std::nullopt;
}

} // namespace vt58::ctl
