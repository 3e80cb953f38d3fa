/*
 * Abstract interface for string settings addressed by application, section and key; read takes the
 * default from its caller, and implementations supply the storage.
 */
#pragma once
// The per-user, persistent settings store.

#include <string>

namespace vt58::host {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual std::string read(const std::string& app, const std::string& section,
        const std::string& key, const std::string& defaultValue)
        = 0;
    virtual void write(const std::string& app, const std::string& section, const std::string& key,
        const std::string& value)
        = 0;
};

} // namespace vt58::host
