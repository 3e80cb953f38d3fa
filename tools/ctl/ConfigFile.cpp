/*
 * Turns a file of options into the words of a command line, each tagged with its file and line for
 * later error messages. readConfigFile reads the whole file under a size limit, refuses one that
 * others may write to, and goes through it line by line. The first line with content is split by
 * wordsOf into the command and its arguments; the lines after it go through optionOf, which
 * rewrites them as one --name=value word. The first error ends the reading, and no words are
 * returned with it.
 */
#include "ConfigFile.h"

#include "host/SmallFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace vt58::ctl {

namespace {
// The carriage return counts as a blank, so files with CRLF line ends read the same.
constexpr const char* Blanks = " \t\r";

std::vector<std::string> wordsOf(const std::string& line)
{
    std::vector<std::string> words;
    for (std::size_t at = line.find_first_not_of(Blanks); at != std::string::npos;
         at = line.find_first_not_of(Blanks, at)) {
        // find_first_of gives npos when the word runs to the end of the line; min turns that into
        // the line's length.
        const std::size_t end = std::min(line.find_first_of(Blanks, at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// The option of one line into arg, as the command line would give it; the error without the
// file's name.
std::optional<std::string> optionOf(std::string line, const std::vector<cli::OptionText>& options, std::string& arg)
{
    // The line must come trimmed and not empty, because front() is read below.
    if (line.rfind("--", 0) == 0)
        line.erase(0, 2);
    else if (line.front() == '-')
        return "'" + line.substr(0, 2) + "' is a short option: a line names a long option, such as port /dev/ttyUSB0";
    const std::size_t nameEnd = std::min(line.find_first_of(" \t="), line.size());
    const std::string name = line.substr(0, nameEnd);
    std::size_t at = line.find_first_not_of(" \t", nameEnd);
    // An equals sign counts only as the first thing after the name: "port = x" and "port x" both
    // give x, while "port a=b" gives the value a=b.
    const bool equals = at != std::string::npos && line[at] == '=';
    if (equals)
        at = line.find_first_not_of(" \t", at + 1);
    const std::string value = at == std::string::npos ? std::string() : line.substr(at);
    // With an equals sign the value counts as given even when empty, so "port=" passes as --port=
    // and "port" alone is an error.
    const bool valueGiven = equals || !value.empty();

    if (name == "mqtt-password")
        return "mqtt-password is refused: put the password in a file only the station's user may read and name it "
               "with mqtt-password-file FILE, so that it is kept out of this file";
    if (name == "config")
        return "config is refused in a file: one file holds the whole command line";
    const cli::OptionText* option = nullptr;
    for (const auto& o : options)
        if (o.name == name)
            option = &o;
    // Only the name: a value under a mistyped name may be a secret.
    if (!option)
        return "unknown option '" + name + "'";
    if (option->value.empty()) {
        if (valueGiven)
            return name + " takes no value";
        arg = "--" + name;
        return std::nullopt;
    }
    if (!valueGiven)
        return name + " needs a value, as in: " + name + " " + std::string(option->value);
    // The value is joined on with = and stays one word, whatever blanks it holds.
    arg = "--" + name + "=" + value;
    return std::nullopt;
}
} // namespace

std::variant<std::vector<ConfigWord>, std::string> readConfigFile(
    const std::string& path, const std::vector<cli::OptionText>& options)
{
    // One byte more than allowed is asked for, so that a file of exactly 65536 bytes passes and a
    // longer one shows by its size.
    const auto text = host::readSmallFile(path, MaxConfigBytes + 1);
    if (!text && errno == EINVAL)
        return path + " is not a regular file: the command line is read from a file";
    if (!text)
        return "cannot read " + path + ": " + std::strerror(errno);
    if (text->size() > MaxConfigBytes)
        return path + " is larger than 64 KiB: not a file of options";
    // Anyone could change what the station runs as its user.
    struct stat st { };
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWOTH))
        return path + " may be changed by anyone: chmod o-w " + path;

    std::vector<ConfigWord> out;
    bool commandSeen = false;
    int number = 0;
    for (std::size_t at = 0; at < text->size();) {
        // A last line without a newline ends at the text's end; at then lies past the end and the
        // loop stops.
        const std::size_t end = std::min(text->find('\n', at), text->size());
        std::string line = text->substr(at, end - at);
        at = end + 1;
        // Blank lines and comments are counted too, so the number matches what an editor shows.
        ++number;
        const std::string where = path + " line " + std::to_string(number);
        const auto b = line.find_first_not_of(Blanks);
        if (b == std::string::npos || line[b] == '#')
            continue;
        line = line.substr(b, line.find_last_not_of(Blanks) - b + 1);
        if (!commandSeen) {
            auto words = wordsOf(line);
            // Catches a file that starts with an option: "port /dev/ttyUSB0" by its first word,
            // "watch --verbose" by the dash. "apply -" passes.
            const bool option = std::any_of(
                options.begin(), options.end(), [&](const cli::OptionText& o) { return o.name == words.front(); });
            // "-" is an argument (apply's profile from standard input); anything else with a dash an option.
            const bool dashed = std::any_of(
                words.begin(), words.end(), [](const std::string& w) { return w.size() > 1 && w.front() == '-'; });
            if (option || dashed)
                return where
                    + ": the first line holds the command and its arguments, such as watch; the options "
                      "follow, one a line";
            for (auto& word : words)
                out.push_back({ std::move(word), where });
            commandSeen = true;
            continue;
        }
        std::string arg;
        if (auto error = optionOf(line, options, arg))
            return where + ": " + *error;
        out.push_back({ std::move(arg), where });
    }
    // An empty file, or one of comments alone, ends here.
    if (!commandSeen)
        return path + " holds no command: its first line names one, such as watch";
    return out;
}

} // namespace vt58::ctl
