/*
 * Turns a table of option texts into wrapped help, man(7) markup and lines for a bash completion
 * function. Each renderer walks the table in order and builds one string, leaning on small helpers
 * that split blank-separated lists, wrap text and escape it for roff. Generated lines can then be
 * spliced into a file's text between two marker lines. Two parsing helpers test membership in a
 * list and read a bounded number. Nothing is kept between calls.
 */
#include "cli/OptionTable.h"

#include <algorithm>
#include <charconv>

namespace vt58::cli {

namespace {
// The views point into the list's own characters, so that text must outlive the result. Runs of
// blanks, and blanks at either end, give no empty words.
std::vector<std::string_view> wordsOf(std::string_view list)
{
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < list.size()) {
        // The last word has no blank after it: find() gives npos, and min() turns that into the
        // list's end. "a bc" is cut at 0 to 1 and 2 to 4; at then becomes 5, which ends the loop.
        const std::size_t blank = std::min(list.find(' ', at), list.size());
        if (blank > at)
            out.push_back(list.substr(at, blank - at));
        at = blank + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string_view>& words, std::string_view between)
{
    std::string out;
    for (const auto w : words)
        out += (out.empty() ? "" : std::string(between)) + std::string(w);
    return out;
}

// The help as the reader sees it: the commands an option is limited to come first.
std::string bodyOf(const OptionText& o)
{
    if (o.commands.empty())
        return std::string(o.help);
    return "(" + joined(wordsOf(o.commands), ", ") + ") " + std::string(o.help);
}

// Starts with one empty line, so text without words still gives helpOptions() a line to print. A
// word longer than the width is not split. With width 10, "ab cdef ghi" breaks before "ghi", since
// 7 + 1 + 3 is 11. Widths count bytes.
std::vector<std::string> wrapped(const std::string& text, std::size_t width)
{
    std::vector<std::string> lines(1);
    for (const auto w : wordsOf(text)) {
        if (!lines.back().empty() && lines.back().size() + 1 + w.size() > width)
            lines.emplace_back();
        lines.back() += (lines.back().empty() ? "" : " ") + std::string(w);
    }
    return lines;
}

// Plain text for a man(7) line: a backslash is a control character, and '-' a hyphen that some
// terminals show as another character, which breaks an option copied from the page.
std::string roff(std::string_view text)
{
    std::string out;
    // At the start of a line a dot or an apostrophe marks a roff request; the zero-width \& in
    // front keeps it text.
    if (!text.empty() && (text[0] == '.' || text[0] == '\''))
        out = "\\&";
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

std::string longName(const OptionText& o)
{
    return "--" + std::string(o.name);
}
} // namespace

bool listed(std::string_view list, std::string_view word)
{
    for (const auto w : wordsOf(list)) {
        if (w == word)
            return true;
    }
    return false;
}

std::optional<long> wholeNumber(std::string_view text, long lo, long hi)
{
    long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars() takes a minus sign but no plus and no leading blank. It stops at the first
    // character that is no digit, so "12x" leaves end before the x, and it reports overflow
    // through ec.
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
        return std::nullopt;
    return v;
}

std::string helpOptions(const std::vector<OptionText>& options, std::size_t column, std::size_t width)
{
    std::string out;
    for (const auto& o : options) {
        if (!o.section.empty())
            out += (out.empty() ? "" : "\n") + std::string(o.section) + ":\n";
        std::string left = "  ";
        if (o.shortName)
            left += std::string("-") + o.shortName + ", ";
        left += longName(o);
        if (!o.value.empty())
            left += " " + std::string(o.value);
        // width must not be below column, as the subtraction is unsigned.
        const auto lines = wrapped(bodyOf(o), width - column);
        // At least one blank must part the names from the help: with column 20, a left part of 19
        // characters still fits, while 20 puts the help on the next line.
        if (left.size() + 1 > column)
            out += left + "\n" + std::string(column, ' ');
        else
            out += left + std::string(column - left.size(), ' ');
        for (std::size_t i = 0; i < lines.size(); ++i)
            out += (i ? std::string(column, ' ') : "") + lines[i] + "\n";
    }
    return out;
}

std::string manOptions(const std::vector<OptionText>& options)
{
    std::string out;
    for (const auto& o : options) {
        if (!o.section.empty())
            out += ".SS " + roff(o.section) + "\n";
        // .TP makes the next input line the tag and what follows it the indented body, so the
        // names stay on one line and the help starts a new one.
        out += ".TP\n";
        if (o.shortName)
            out += "\\fB\\-" + std::string(1, o.shortName) + "\\fR, ";
        out += "\\fB" + roff(longName(o)) + "\\fR";
        if (!o.value.empty())
            out += " \\fI" + roff(o.value) + "\\fR";
        out += "\n" + roff(bodyOf(o)) + "\n";
    }
    return out;
}

std::string completionOptions(const std::vector<OptionText>& options)
{
    std::vector<std::string_view> valued, common, commands;
    for (const auto& o : options) {
        if (o.commands.empty())
            common.push_back(o.name);
        for (const auto c : wordsOf(o.commands)) {
            if (std::find(commands.begin(), commands.end(), c) == commands.end())
                commands.push_back(c);
        }
    }
    auto dashed = [](std::vector<std::string_view> names) {
        std::string out;
        for (const auto n : names)
            out += (out.empty() ? "--" : " --") + std::string(n);
        return out;
    };
    std::string valuedList;
    for (const auto& o : options) {
        if (o.value.empty())
            continue;
        if (o.shortName)
            valuedList += std::string(valuedList.empty() ? "" : " ") + "-" + o.shortName;
        valuedList += (valuedList.empty() ? "" : " ") + longName(o);
    }
    std::string out = "    local valued=\"" + valuedList + "\"\n";
    out += "    local common=\"" + dashed(common) + "\"\n";
    if (!commands.empty()) {
        out += "    local -A only=(";
        for (std::size_t i = 0; i < commands.size(); ++i) {
            std::vector<std::string_view> names;
            for (const auto& o : options) {
                if (listed(o.commands, commands[i]))
                    names.push_back(o.name);
            }
            out += (i ? " [" : "[") + std::string(commands[i]) + "]=\"" + dashed(names) + "\"";
        }
        out += ")\n";
    }
    // Options that complete alike share one branch, in the order of the first of them.
    out += "    case $prev in\n";
    std::vector<std::string_view> done;
    for (const auto& o : options) {
        // done holds the options an earlier branch already covers; without it, options that share
        // a completion would repeat the same branch.
        if (o.value.empty() || std::find(done.begin(), done.end(), o.name) != done.end())
            continue;
        std::vector<std::string> names;
        for (const auto& same : options) {
            if (same.value.empty() || same.complete != o.complete)
                continue;
            done.push_back(same.name);
            if (same.shortName)
                names.push_back(std::string("-") + same.shortName);
            names.push_back(longName(same));
        }
        std::string action;
        // The empty case must come first, as front() below needs a character.
        if (o.complete.empty())
            action = "return";
        else if (o.complete == "<files>")
            action = "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\")); return";
        else if (o.complete.front() == '_')
            action = std::string(o.complete) + "; return";
        else
            action = "COMPREPLY=($(compgen -W \"" + std::string(o.complete) + "\" -- \"$cur\")); return";
        std::string pattern;
        for (const auto& n : names)
            pattern += (pattern.empty() ? "" : " | ") + n;
        out += "        " + pattern + ") " + action + " ;;\n";
    }
    out += "    esac\n";
    return out;
}

bool replaceGenerated(std::string& file, std::string_view lines)
{
    const std::size_t begin = file.find("generated from the option table");
    if (begin == std::string::npos)
        return false;
    const std::size_t from = file.find('\n', begin);
    const std::size_t end = file.find("end of the generated options", from);
    if (from == std::string::npos || end == std::string::npos)
        return false;
    // Both marker lines stay: the replaced part runs from after the first marker's newline to the
    // start of the second marker's line. New lines must therefore end in a newline, or the end
    // marker is glued to the last of them.
    const std::size_t to = file.rfind('\n', end) + 1;
    file.replace(from + 1, to - from - 1, lines);
    return true;
}

} // namespace vt58::cli
