#pragma once
// The settings file's text: sections of keys and values in the INI form that the desktop
// toolkit reads and writes (quotes, backslash escapes, ';' comments, '@@' for a leading '@').

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vt58::host::qt {

class IniText {
public:
    static IniText parse(std::string_view text);

    std::optional<std::string> value(const std::string& section, const std::string& key) const;
    void set(const std::string& section, const std::string& key, const std::string& value);
    // Sections and keys in sorted order, a blank line between sections.
    std::string text() const;

private:
    std::map<std::string, std::map<std::string, std::string>> m_sections;
};

} // namespace vt58::host::qt
