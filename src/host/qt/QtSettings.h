#pragma once
// The per-user settings store as one INI file per application under the user's
// configuration directory: $XDG_CONFIG_HOME/<app>/<app>.ini (default ~/.config).

#include "host/SettingsStore.h"

#include <QString>

namespace vt58::host::qt {

class QtSettings : public host::SettingsStore {
public:
    std::string read(const std::string& app, const std::string& section, const std::string& key,
        const std::string& defaultValue) override;
    void write(
        const std::string& app, const std::string& section, const std::string& key, const std::string& value) override;

    // Where the settings of app live.
    static QString filePath(const std::string& app);
};

} // namespace vt58::host::qt
