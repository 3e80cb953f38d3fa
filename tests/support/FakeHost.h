/*
 * Each fake answers its interface from a public container that the test reads directly: messages
 * and shell requests are appended in call order, and settings go into a map that a test can also
 * fill beforehand.
 */
#pragma once
// Recording stand-ins for the message box, the settings store and the shell.

#include "host/Dialogs.h"
#include "host/SettingsStore.h"
#include "host/Shell.h"

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vt58::test {

// One messageBox call as it was made; title stays empty when the caller passed none, which differs
// from an empty string.
struct ShownMessage {
    std::string text;
    host::MessageIcon icon;
    std::optional<std::string> title;
};

class FakeDialogs : public host::Dialogs {
public:
    void messageBox(const std::string& text, host::MessageIcon icon, const std::optional<std::string>& title) override
    {
        shown.push_back({ text, icon, title });
    }
    std::vector<ShownMessage> shown;
};

class FakeSettings : public host::SettingsStore {
public:
    // A missing key gives the caller's default without storing it, so values holds only what was
    // written or put there by the test.
    std::string read(const std::string& app, const std::string& section, const std::string& key,
        const std::string& defaultValue) override
    {
        auto it = values.find({ app, section, key });
        return it == values.end() ? defaultValue : it->second;
    }
    void write(const std::string& app, const std::string& section, const std::string& key, const std::string& value) override
    {
        // Writing a key again replaces its value, so only the last one can be checked.
        values[{ app, section, key }] = value;
    }
    std::map<std::tuple<std::string, std::string, std::string>, std::string> values;
};

class FakeShell : public host::Shell {
public:
    void open(const std::string& target, const std::string& directory, int showMode) override
    {
        // Nothing is started; the tuple holds target, directory and show mode in that order.
        opened.push_back({ target, directory, showMode });
    }
    std::vector<std::tuple<std::string, std::string, int>> opened;
};

} // namespace vt58::test
