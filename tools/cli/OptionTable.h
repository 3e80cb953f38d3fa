#pragma once
// A program's options as one table: its parser looks names up in it, and its --help, the OPTIONS
// of its manual page and its bash completion are drawn from it, so that they cannot drift apart.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vt58::cli {

// What --help, the manual page and the completion say of one option.
struct OptionText {
    std::string_view name {}; // without the dashes
    char shortName = 0;
    std::string_view value {}; // the value's name in the help; empty for a flag
    std::string_view help {};
    std::string_view section {}; // a heading above this option; empty: under the heading before
    std::string_view commands {}; // the commands it goes with, blank-separated; empty: every one
    // How the shell completes the value: words to offer, "<files>", or a bash function (a name
    // that starts with "_") that fills COMPREPLY; empty: nothing to offer.
    std::string_view complete {};
    bool ends = false; // the parse stops at it (help, version)
};

template <class Target> struct Option {
    OptionText text;
    // Takes the value (empty for a flag) of the option of that name; the error message when it is
    // not usable.
    std::optional<std::string> (*parse)(Target&, std::string_view name, const std::string& value);
};

template <class Target> std::vector<OptionText> textsOf(std::span<const Option<Target>> table)
{
    std::vector<OptionText> out;
    for (const auto& o : table)
        out.push_back(o.text);
    return out;
}

// Whether the blank-separated list holds the word.
bool listed(std::string_view list, std::string_view word);

// An option's whole number in decimal, all of the text, from lo to hi; nothing for anything else.
std::optional<long> wholeNumber(std::string_view text, long lo, long hi);

// Whether the argument starts with a short option of the table: "-h", "-pCOM3", "-qp".
template <class Target> bool isShortOption(std::span<const Option<Target>> table, const std::string& arg)
{
    if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-')
        return false;
    for (const auto& o : table) {
        if (o.text.shortName == arg[1])
            return true;
    }
    return false;
}

// Takes the option that args[at] names, with its value when it takes one, and moves `at` past
// what it used: "--name value", "--name=value", and the short forms as getopt takes them: "-x
// value", "-xvalue", and flags grouped, the last of them maybe taking a value ("-qp COM3",
// "-qpCOM3"). The option taken last is left in `taken` (nothing for an unknown name), and every
// one taken in `all` when given; an error message when an option or its value is wrong.
template <class Target>
std::optional<std::string> takeOption(std::span<const Option<Target>> table, const std::vector<std::string>& args,
    std::size_t& at, Target& target, const OptionText*& taken, std::vector<const OptionText*>* all = nullptr)
{
    std::string arg = args[at];
    taken = nullptr;
    const auto find = [&](auto matches) -> const Option<Target>* {
        for (const auto& o : table) {
            if (matches(o.text))
                return &o;
        }
        return nullptr;
    };
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const std::string name = std::string("-") + arg[k];
            const Option<Target>* option = find([&](const OptionText& t) { return t.shortName == arg[k]; });
            if (!option)
                return "unknown option '" + name + "'" + (arg.size() > 2 ? " in '" + arg + "'" : std::string());
            taken = &option->text;
            if (all)
                all->push_back(taken);
            if (option->text.ends)
                return option->parse(target, option->text.name, "");
            if (option->text.value.empty()) {
                if (auto error = option->parse(target, option->text.name, ""))
                    return error;
                continue;
            }
            std::string value = arg.substr(k + 1);
            if (value.empty()) {
                if (at + 1 >= args.size())
                    return name + " needs a value";
                value = args[++at];
            }
            return option->parse(target, option->text.name, value);
        }
        return std::nullopt;
    }
    std::optional<std::string> value;
    if (const auto eq = arg.find('='); eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg.resize(eq);
    }
    const Option<Target>* option = find([&](const OptionText& t) { return "--" + std::string(t.name) == arg; });
    if (!option)
        return "unknown option '" + arg + "'";
    taken = &option->text;
    if (all)
        all->push_back(taken);
    if (option->text.ends)
        return option->parse(target, option->text.name, "");
    if (option->text.value.empty()) {
        if (value)
            return arg + " takes no value";
    } else if (!value) {
        if (at + 1 >= args.size())
            return arg + " needs a value";
        value = args[++at];
    }
    return option->parse(target, option->text.name, value.value_or(""));
}

// The options part of --help: a line per option (more when its help is long), the help text
// starting at `column` and wrapped before `width`, each section under its heading.
std::string helpOptions(const std::vector<OptionText>& options, std::size_t column, std::size_t width);

// The OPTIONS of a manual page, in man(7) markup.
std::string manOptions(const std::vector<OptionText>& options);

// Lines for a bash completion function: $valued (the options that take a value), $common (those
// that go with every command), $only (per command, the options that go with it alone, when there
// are such) and a `case $prev` that completes an option's value and returns.
std::string completionOptions(const std::vector<OptionText>& options);

// Replaces the lines between the marker lines of a generated block in a file's text (a line
// holding "generated from the option table" and one holding "end of the generated options");
// false when the file has no such pair.
bool replaceGenerated(std::string& file, std::string_view lines);

} // namespace vt58::cli
