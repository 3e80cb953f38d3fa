/*
 * Resolves a port number to a device path and recognises the console's devices by whatever path
 * they are reached. devicePath tries a path bound by setPath, then the COMn entry of the map
 * directory, then the built-in name if defaults are on. The directory is looked at on each call,
 * so a link made later counts at the next lookup, while the console list is read at construction
 * and kept until replaced.
 */
#include "comm/PortMap.h"

#include "host/SmallFile.h"

#include <cctype>
#include <cstdlib>

#include <sys/stat.h>

namespace vt58::comm {

namespace {
constexpr const char* consoleActive = "/sys/class/tty/console/active";

bool sameDevice(const struct stat& a, const struct stat& b)
{
    // Two nodes for one tty can be separate files with different inodes, so character devices
    // match by the device number they stand for.
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
} // namespace

PortMap::PortMap(std::string dir, bool defaults)
    : m_dir(std::move(dir))
    , m_defaults(defaults)
    , m_console(readConsoleDevices(consoleActive))
{
}

PortMap PortMap::fromEnvironment()
{
    // A set but empty variable also ends here: devicePath then skips the directory and, with
    // defaults off, finds only paths given to setPath.
    if (const char* dir = std::getenv("VT58_PORT_MAP"))
        return fromDirectory(dir);
    return withDefaults(userPortsDir());
}

PortMap PortMap::fromDirectory(std::string dir)
{
    return PortMap(std::move(dir), false);
}

PortMap PortMap::withDefaults(std::string userDir)
{
    return PortMap(std::move(userDir), true);
}

std::string PortMap::userPortsDir()
{
    // A relative XDG_CONFIG_HOME is not valid and falls back to the default, as for the settings.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        base = std::string(home) + "/.config";
    else
        return {};
    return base + "/vt58-tool/ports";
}

std::optional<std::string> PortMap::defaultPath(int port)
{
    if (port >= 1 && port <= 4)
        return "/dev/ttyS" + std::to_string(port - 1);
    if (port >= 5 && port <= 12)
        return "/dev/ttyUSB" + std::to_string(port - 5);
    if (port >= 13 && port <= 16)
        return "/dev/ttyACM" + std::to_string(port - 13);
    return std::nullopt;
}

std::optional<int> PortMap::parsePortName(std::string_view name)
{
    // COM and one to three digits; this also keeps name[3] in range and n at 999 or less.
    if (name.size() < 4 || name.size() > 6)
        return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return std::nullopt;
    int n = 0;
    for (char c : name.substr(3)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    // A leading zero is refused, so each port has one spelling: COM5 gives 5, COM05 nothing, and
    // COM101 fails the range.
    if (name[3] == '0' || n < FirstPort || n > LastPort)
        return std::nullopt;
    return n;
}

std::vector<std::string> PortMap::readConsoleDevices(const std::string& activeFile)
{
    std::vector<std::string> out { "/dev/console" };
    const std::string text = host::readSmallFile(activeFile, 4096).value_or(std::string());
    const char* blanks = " \t\n";
    for (auto at = text.find_first_not_of(blanks); at != std::string::npos; ) {
        const auto end = text.find_first_of(blanks, at);
        // For the last name end may be npos; substr then stops at the end of the text, and the
        // search below ends the loop.
        const std::string name = text.substr(at, end - at);
        if (name.find('/') == std::string::npos && name != "." && name != "..")
            out.push_back("/dev/" + name);
        at = text.find_first_not_of(blanks, end);
    }
    return out;
}

std::optional<std::string> PortMap::devicePath(int port) const
{
    if (port < FirstPort || port > LastPort)
        return std::nullopt;
    if (auto it = m_explicit.find(port); it != m_explicit.end())
        return it->second;
    if (!m_dir.empty()) {
        // An entry that exists wins even when its target is missing: an unplugged adapter
        // must not fall back to whatever device holds the default name.
        const std::string entry = m_dir + "/COM" + std::to_string(port);
        struct stat st { };
        // lstat looks at the link itself, so a link whose text is a URL counts though it leads to
        // no file.
        if (::lstat(entry.c_str(), &st) == 0)
            return entry;
    }
    if (m_defaults)
        return defaultPath(port);
    return std::nullopt;
}

void PortMap::setPath(int port, std::string path)
{
    m_explicit[port] = std::move(path);
}

bool PortMap::isConsole(const std::string& path) const
{
    struct stat target { };
    // stat follows links, so a COMn link to a console tty is recognised too.
    if (::stat(path.c_str(), &target) != 0)
        return false;
    for (const auto& c : m_console) {
        struct stat st { };
        if (::stat(c.c_str(), &st) == 0 && sameDevice(st, target))
            return true;
    }
    return false;
}

} // namespace vt58::comm
