#pragma once
// The per-user settings store as one INI file per application under the user's
// configuration directory: $XDG_CONFIG_HOME/<app>/<app>.ini (default ~/.config).
// A write returns at once: the file is replaced on a worker thread, so that a disk busy with
// other work never holds the window, and reads answer from memory, new values included.

#include "host/SettingsStore.h"
#include "host/qt/IniText.h"

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace vt58::host::qt {

class QtSettings : public host::SettingsStore {
public:
    // How long the program waits at its end for a save that has not finished.
    static constexpr std::chrono::milliseconds ExitWait { 2000 };

    QtSettings();
    // Waits for a pending save for at most ExitWait, then says on stderr that it did not finish.
    ~QtSettings() override;
    QtSettings(const QtSettings&) = delete;
    QtSettings& operator=(const QtSettings&) = delete;

    std::string read(const std::string& app, const std::string& section, const std::string& key,
        const std::string& defaultValue) override;
    void write(
        const std::string& app, const std::string& section, const std::string& key, const std::string& value) override;

    // Waits until every value written so far is on the disk or was refused; false if that
    // took longer than limit.
    bool flush(std::chrono::milliseconds limit);
    // Stands in for the fsync of each new file, so that a test can make the disk slow.
    void setFileSync(std::function<int(int fd)> sync);

    // Where the settings of app live.
    static QString filePath(const std::string& app);

private:
    struct Saver;
    IniText& memory(const std::string& app);

    std::map<std::string, IniText> m_memory;
    std::set<std::string> m_said;
    std::shared_ptr<Saver> m_saver;
    std::thread m_worker;
};

} // namespace vt58::host::qt
