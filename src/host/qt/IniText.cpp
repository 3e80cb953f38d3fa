/*
 * Converts between INI text and a two-level map of sections and keys. parse splits the text into
 * lines, tracks the current section and decodes values through unescapedValue; text walks the map
 * and encodes them through escapedValue. The two helpers must stay in step, since whatever one
 * writes the other has to read back unchanged. Comments and blank lines are not stored, so they
 * are gone after a parse and a rewrite.
 */
#include "host/qt/IniText.h"

#include <cstdint>
#include <utility>

namespace vt58::host::qt {

namespace {

constexpr std::string_view Blank = " \t";
constexpr std::string_view Root = "General";

// Strips spaces and tabs from both ends; the result is a view into the caller's text, valid only
// as long as that text is. Blank input gives an empty view.
std::string_view trimmed(std::string_view s)
{
    const auto first = s.find_first_not_of(Blank);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(Blank) - first + 1);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Surrogates and values above 0x10FFFF become U+FFFD, as they have no valid UTF-8 form. The
// branches pick one to four bytes by size: 0x20AC lands in the third and gives E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// The control characters that have a letter of their own after a backslash.
constexpr std::pair<char, char> namedEscapes[] = {
    { 'a', '\a' },
    { 'b', '\b' },
    { 'f', '\f' },
    { 'n', '\n' },
    { 'r', '\r' },
    { 't', '\t' },
    { 'v', '\v' },
};

// The character that "\letter" stands for; 0 for a letter that names none.
char unnamed(char letter)
{
    for (const auto& [l, c] : namedEscapes)
        if (l == letter)
            return c;
    return 0;
}

// The letter that stands for c after a backslash; 0 for a character that has none.
char nameOf(char c)
{
    for (const auto& [l, named] : namedEscapes)
        if (named == c)
            return l;
    return 0;
}

void appendHex(std::string& out, unsigned char u)
{
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[u >> 4];
    out += digits[u & 15];
}

// A value as the toolkit reads it: quotes keep blanks, commas and semicolons; outside quotes
// a ';' starts a comment and the blanks around each comma-separated part are dropped. A list
// comes back as its text, the parts joined by commas.
std::optional<std::string> unescapedValue(std::string_view s)
{
    std::string out;
    std::size_t keep = 0; // out is cut back to here at a comma or the end: trailing blanks go
    bool quoted = false;
    bool partStart = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // Skips blanks at the start of a part, before anything was kept from it.
        if (!quoted && partStart && (c == ' ' || c == '\t'))
            continue;
        partStart = false;
        if (!quoted && c == ';')
            break;
        if (c == '"') {
            quoted = !quoted;
            // Moving the cut point at a quote protects blanks inside the quotes, while blanks
            // after the closing quote can still be dropped.
            keep = out.size();
            continue;
        }
        if (!quoted && c == ',') {
            // Drops blanks left before the comma: for "a , b" out is "a " with keep at 1, so it
            // becomes "a,", and the next part's leading blank is skipped, giving "a,b".
            out.resize(keep);
            out += ',';
            keep = out.size();
            partStart = true;
            continue;
        }
        if (c == '\\' && i + 1 < s.size()) {
            const char e = s[++i];
            if (const char named = unnamed(e)) {
                out += named;
            } else if (e == 'x') {
                std::uint32_t cp = 0;
                int digits = 0;
                // Eight hex digits fill the 32-bit cp exactly, so the cap prevents overflow.
                while (i + 1 < s.size() && hexDigit(s[i + 1]) >= 0 && digits < 8) {
                    cp = cp * 16 + std::uint32_t(hexDigit(s[++i]));
                    ++digits;
                }
                appendUtf8(out, cp);
            } else if (e >= '0' && e <= '7') {
                std::uint32_t cp = std::uint32_t(e - '0');
                // At most two more octal digits follow the first: \101 runs 1, 8, 65 and gives
                // "A".
                for (int n = 0; n < 2 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7'; ++n)
                    cp = cp * 8 + std::uint32_t(s[++i] - '0');
                appendUtf8(out, cp);
            } else {
                out += e; // \" \' \\ \? and anything else: the character itself
            }
            // An escaped character always survives the cut, so a trailing \t stays although a
            // plain tab would go.
            keep = out.size();
            continue;
        }
        out += c;
        if (quoted || (c != ' ' && c != '\t'))
            keep = out.size();
    }
    out.resize(keep);
    // A doubled @ marks a literal one: "@@home" reads as "@home". This must precede the @Invalid()
    // test, which stands for no value at all.
    if (out.rfind("@@", 0) == 0)
        return out.substr(1);
    if (out == "@Invalid()")
        return std::nullopt;
    return out;
}

// Encodes a value so that unescapedValue returns the same bytes. Quotes go around the whole
// result, after the escaping, so a quote inside the value is already \" by then.
std::string escapedValue(const std::string& value)
{
    // Doubles a leading @, so that a stored text "@Invalid()" is not taken for a missing value.
    std::string out = value.rfind('@', 0) == 0 ? "@" : "";
    bool needsQuotes = false;
    bool hexFollows = false; // after \x.. a hex digit would be read as part of it
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (c == ';' || c == ',' || c == '=')
            needsQuotes = true;
        // Byte 0x01 followed by "a" is written \x01\x61; a plain "a" would make the reader see
        // \x01a, which is 0x1A. The flag stays set, because the escape just written ends in hex
        // digits too.
        if (hexFollows && hexDigit(c) >= 0) {
            appendHex(out, u);
            continue;
        }
        hexFollows = false;
        if (const char letter = nameOf(c)) {
            out += '\\';
            out += letter;
            continue;
        }
        switch (c) {
        case '"':
        case '\\':
            out += '\\';
            out += c;
            break;
        default:
            if (u < 0x20 || u == 0x7F) {
                appendHex(out, u);
                hexFollows = true;
            } else {
                out += c;
            }
        }
    }
    // Unquoted, a semicolon would start a comment and outer spaces would be trimmed. Tabs need no
    // test here, as they were already written as \t.
    if (needsQuotes || (!out.empty() && (out.front() == ' ' || out.back() == ' ')))
        return '"' + out + '"';
    return out;
}

} // namespace

// Never fails: a line with no equals sign or with an empty key is skipped. Keys before the first
// header go to the General section, as do those under an empty header. When a key is repeated in a
// section, the last line wins.
IniText IniText::parse(std::string_view text)
{
    IniText ini;
    std::string section(Root);
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Cutting at the carriage return lets files with CRLF line ends parse like those with
        // plain newlines.
        line = trimmed(line.substr(0, line.find('\r')));
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            // A header without its closing bracket takes the rest of the line as its name.
            section = std::string(trimmed(line.substr(1, close == std::string_view::npos ? line.npos : close - 1)));
            if (section.empty())
                section = Root;
            continue;
        }
        // Splits at the first equals sign, so later ones belong to the value.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string key(trimmed(line.substr(0, eq)));
        if (key.empty())
            continue;
        if (auto v = unescapedValue(line.substr(eq + 1)))
            ini.m_sections[section][key] = std::move(*v);
        else
            ini.m_sections[section].erase(key);
    }
    return ini;
}

// An empty string means that the key is present with an empty value; nullopt means that the
// section or key is absent. The lookups use find, so asking adds nothing to the map.
std::optional<std::string> IniText::value(const std::string& section, const std::string& key) const
{
    const auto s = m_sections.find(section);
    if (s == m_sections.end())
        return std::nullopt;
    const auto k = s->second.find(key);
    if (k == s->second.end())
        return std::nullopt;
    return k->second;
}

// Takes the plain value; escaping happens only in text().
void IniText::set(const std::string& section, const std::string& key, const std::string& value)
{
    m_sections[section][key] = value;
}

std::string IniText::text() const
{
    std::string out;
    for (const auto& [section, keys] : m_sections) {
        // Erasing keys in parse can leave a section empty, and such a section gets no header.
        if (keys.empty())
            continue;
        if (!out.empty())
            out += '\n';
        out += '[' + section + "]\n";
        for (const auto& [key, value] : keys)
            out += key + '=' + escapedValue(value) + '\n';
    }
    return out;
}

} // namespace vt58::host::qt
