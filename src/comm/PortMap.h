#pragma once
// Which device each port number (COM1 = 1 to COM100) stands for, and which devices are
// never opened whatever the map says: the system console's ttys.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt58::comm {

class PortMap {
public:
    static constexpr int FirstPort = 1;
    static constexpr int LastPort = 100;

    // The map of this process: the COMn links of $VT58_PORT_MAP alone when it is set (even
    // empty, which leaves no port); otherwise the user's links, then the built-in defaults.
    static PortMap fromEnvironment();
    // Only the COMn entries of dir are ports.
    static PortMap fromDirectory(std::string dir);
    // COMn entries of userDir first, then COM1-4 /dev/ttyS0-3, COM5-12 /dev/ttyUSB0-7,
    // COM13-16 /dev/ttyACM0-3.
    static PortMap withDefaults(std::string userDir);

    // $XDG_CONFIG_HOME/vt58-tool/ports (default ~/.config/vt58-tool/ports).
    static std::string userPortsDir();
    // The built-in device of a number, if it has one.
    static std::optional<std::string> defaultPath(int port);
    // "COM5" (any case) gives 5; anything else, or a number outside 1 to 100, nothing.
    static std::optional<int> parsePortName(std::string_view name);
    // The devices named by a console list such as /sys/class/tty/console/active, plus /dev/console.
    static std::vector<std::string> readConsoleDevices(const std::string& activeFile);

    // The device of a number, looked up now: an explicit path, else the map's entry. Entries are
    // paths as given (links are followed when the device is opened).
    std::optional<std::string> devicePath(int port) const;
    // Binds a number to a device path ahead of everything else, for example for a --port PATH
    // option of a command-line front end.
    void setPath(int port, std::string path);

    // Whether path is, or leads to, one of the devices never opened.
    bool isConsole(const std::string& path) const;
    const std::vector<std::string>& consoleDevices() const { return m_console; }
    void setConsoleDevices(std::vector<std::string> devices) { m_console = std::move(devices); }

private:
    PortMap(std::string dir, bool defaults);
    std::string m_dir;
    bool m_defaults = false;
    std::map<int, std::string> m_explicit;
    std::vector<std::string> m_console;
};

} // namespace vt58::comm
