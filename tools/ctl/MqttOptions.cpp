/*
 * Turns the --mqtt options of a watch into the settings its publisher works with, in three steps
 * that must run in order. parseMqttOption takes one option at a time, checks its text and notes
 * its name in given; checkMqttOptions then looks at the options as a whole and tries the files
 * they name; resolveMqtt reads the password and the environment and fills in topic, client ID and
 * spool path. Each step hands back an error message, or nothing on success, and leaves its output
 * partly filled after an error, so the caller has to stop there. The later steps do not repeat the
 * checks of the earlier ones.
 */
#include "MqttOptions.h"

#include "TlsFiles.h"

#include "cli/OptionTable.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt58::ctl {

namespace {
// The options whose value is a path that checkMqttOptions tries to open before the watch starts.
constexpr const char* FileOptions[] = { "--mqtt-ca", "--mqtt-cert", "--mqtt-key", "--mqtt-password-file" };
// A password, a certificate or a key is far smaller; a larger file is not one.
constexpr off_t LargestPasswordFile = 4096;
// checkMqttOptions applies this limit to the password file too; the tighter LargestPasswordFile
// comes in when readPassword opens it.
constexpr off_t LargestPemFile = 1024 * 1024;

// Asks whether the option stood on the command line at all. The names are std::strings, so this
// compares text and not pointers.
bool given(const MqttOptions& o, const char* name)
{
    return std::find(o.given.begin(), o.given.end(), name) != o.given.end();
}

std::string lower(std::string s)
{
    // std::tolower is undefined for negative values, hence the unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::optional<std::string> parseUrl(const std::string& url, MqttOptions& out)
{
    const auto colon = url.find("://");
    // Without "://" the scheme stays empty and is refused below, so colon + 3 is within the string
    // from there on.
    const std::string scheme = colon == std::string::npos ? std::string() : lower(url.substr(0, colon));
    if (scheme != "mqtt" && scheme != "mqtts")
        return "--mqtt takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '" + url + "'";
    out.tls = scheme == "mqtts";
    std::string rest = url.substr(colon + 3);
    // One '/' at the end is forgiven; a second one is still there for the path check below.
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    // Comes before the path check, so a login in the address gets this message, which does not
    // repeat the text given.
    if (rest.find('@') != std::string::npos)
        return "--mqtt takes no user or password in the address: use --mqtt-user and --mqtt-password-file";
    if (rest.find_first_of("/?#") != std::string::npos)
        return "--mqtt takes a broker's address alone, mqtt://HOST[:PORT], not '" + url + "'";
    std::string port;
    // The brackets keep the colons of an IPv6 address apart from the one before the port. In
    // [::1]:1883 the ']' is at 4, so the host is the 3 characters from 1 and the port starts at 6.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos)
            return "--mqtt: an IPv6 address ends in ']', as in mqtt://[::1]:1883";
        out.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':')
                return "--mqtt takes mqtt://HOST[:PORT], not '" + url + "'";
            port = rest.substr(close + 2);
            if (port.empty())
                return "--mqtt: the port after ':' is missing";
        }
    } else {
        // Without brackets the first colon ends the host. A bare ::1 therefore leaves an empty
        // host, which is refused below.
        const auto p = rest.find(':');
        out.host = rest.substr(0, p);
        if (p != std::string::npos) {
            port = rest.substr(p + 1);
            if (port.empty())
                return "--mqtt: the port after ':' is missing";
        }
    }
    // As unsigned char, the bytes of a UTF-8 name are above ' '; as a signed char they would be
    // negative and count as control characters.
    const bool badHost = std::any_of(out.host.begin(), out.host.end(),
        [](unsigned char c) { return c <= ' ' || c == 0x7f || c == '[' || c == ']' || c == '\\'; });
    if (out.host.empty() || badHost)
        return "--mqtt needs a broker's host name or address, as in mqtt://broker.plant:1883";
    // The usual MQTT ports, 8883 with TLS and 1883 without, unless the address names one.
    out.port = out.tls ? 8883 : 1883;
    if (!port.empty()) {
        const auto v = cli::wholeNumber(port, 1, 65535);
        if (!v)
            return "--mqtt: the port must be from 1 to 65535, not '" + port + "'";
        out.port = static_cast<int>(*v);
    }
    return std::nullopt;
}

// The topic levels that a prefix may hold: no wildcards, nothing a broker keeps for itself.
std::optional<std::string> checkTopic(const std::string& topic)
{
    // Comes first because front() and back() below need at least one byte; the upper bound also
    // keeps the cast to int in range.
    if (topic.empty() || topic.size() > 1024)
        return "--mqtt-topic takes a topic prefix of 1 to 1024 bytes, such as plant/line3";
    if (topic.find_first_of("+#") != std::string::npos)
        return "--mqtt-topic takes no '+' or '#': those are for subscribing, not for publishing";
    if (topic.front() == '$')
        return "--mqtt-topic may not begin with '$': the broker keeps those topics for itself";
    if (topic.back() == '/')
        return "--mqtt-topic may not end in '/': the watch adds /<module>/sample";
    if (std::any_of(topic.begin(), topic.end(), [](unsigned char c) { return c < ' ' || c == 0x7f; })
        || mosquitto_validate_utf8(topic.c_str(), static_cast<int>(topic.size())) != MOSQ_ERR_SUCCESS)
        return "--mqtt-topic takes printable UTF-8 text";
    return std::nullopt;
}

// Opens a file that the watch reads once: a regular file of a bounded size.
std::optional<std::string> readableFile(const char* option, const std::string& path, off_t largest, struct stat& st)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. Both are then turned down as not regular.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::string(option) + ": cannot read " + path + ": " + std::strerror(errno);
    // Looks at the descriptor just opened rather than at the path. A directory can be opened for
    // reading too, and fails here. st stays filled for the caller: readPassword takes the mode
    // from it.
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= largest;
    ::close(fd);
    if (!ok)
        return std::string(option) + ": " + path + " is not a regular file of at most " + std::to_string(largest)
            + " bytes";
    return std::nullopt;
}

// Reads the password from the first line of the file, once its type, size and mode have passed.
std::optional<std::string> readPassword(const std::string& path, std::string& password)
{
    struct stat st { };
    if (auto error = readableFile("--mqtt-password-file", path, LargestPasswordFile, st))
        return error;
    // Mode 0640 is refused, 0600 passes.
    if (st.st_mode & (S_IRGRP | S_IROTH))
        return "--mqtt-password-file: " + path + " may be read by others: chmod 600 " + path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // Has room for the largest file that readableFile lets through, so one read can take it whole.
    char buffer[LargestPasswordFile + 1];
    const ssize_t n = fd < 0 ? -1 : ::read(fd, buffer, sizeof buffer);
    if (fd >= 0)
        ::close(fd);
    if (n < 0)
        return "--mqtt-password-file: cannot read " + path + ": " + std::strerror(errno);
    // The first line is the password; a line end after it is not part of it.
    std::string_view text(buffer, static_cast<std::size_t>(n));
    // Without a line end find gives npos and the whole text stays. A file with Windows line ends,
    // secret\r\n, loses the \n here and the \r below.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    // text points into buffer, so the copy has to be made before the buffer is wiped.
    password.assign(text);
    ::explicit_bzero(buffer, sizeof buffer);
    if (password.empty())
        return "--mqtt-password-file: " + path + " holds no password on its first line";
    return std::nullopt;
}

// The name that stands for this machine in the default topic and in the client ID.
std::string hostName()
{
    // Zeroed, and offered to gethostname one byte short, so that a name cut off at the end is
    // still terminated.
    char name[256] {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "station";
    std::string s(name);
    // A level of its own: no separators or wildcards from a strange host name.
    std::replace_if(
        s.begin(), s.end(), [](char c) { return c == '/' || c == '+' || c == '#'; }, '_');
    return s;
}

// "COM3" stays; "/dev/serial/by-id/usb-x" becomes "serial_by-id_usb-x".
std::string fileNameOf(const std::string& port)
{
    // rfind from position 0 matches at the start alone: a "/dev/" further on stays and gets its
    // slashes replaced.
    std::string s = port.rfind("/dev/", 0) == 0 ? port.substr(5) : port;
    std::replace_if(
        s.begin(), s.end(), [](unsigned char c) { return c == '/' || c < ' ' || c == 0x7f; }, '_');
    // Keeps the result from being empty or beginning with a dot: ".x" becomes "port.x".
    if (s.empty() || s[0] == '.')
        s.insert(0, "port");
    return s;
}

// Sixteen hex digits of FNV-1a: a short, stable file name for a destination; the spool's
// first line tells two that would share one apart.
std::string shortHash(const std::string& text)
{
    // The product wraps at 64 bits, as FNV-1a needs. The result is part of the default spool's
    // file name: with any change here a watch would open another file and leave the samples
    // waiting in the old one.
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : text)
        h = (h ^ c) * 1099511628211ull;
    // Sixteen digits, padded with zeros, and the terminator.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

// Creates the folders of path's parent as mkdir -p does, each new one private.
bool makeParents(const std::string& path)
{
    // The search starts at 1 to pass over the root's slash, and makes a folder for what stands
    // before each later one. For /home/u/state/spool.jsonl these are /home, /home/u and
    // /home/u/state; the file itself is not made.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string dir = path.substr(0, at);
        // A folder that exists is no failure, and keeps the mode it has.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}
} // namespace

// Names not matched by any test end up as --mqtt-password-file, so the caller may pass in none but
// the --mqtt options.
std::optional<std::string> parseMqttOption(const std::string& name, const std::string& value, MqttOptions& out)
{
    out.given.push_back(name);
    if (name == "--mqtt") {
        out.url = value;
        return parseUrl(value, out);
    }
    if (name == "--mqtt-topic") {
        out.topic = value;
        return checkTopic(value);
    }
    if (name == "--mqtt-spool-max") {
        const auto v = cli::wholeNumber(value, 1, 1000000000);
        if (!v)
            return "--mqtt-spool-max takes a count of samples from 1 to 1000000000";
        out.spoolMax = *v;
        return std::nullopt;
    }
    if (name == "--mqtt-drain-timeout") {
        double v = -1;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
        // The number has to fill the whole value, so "2.5s" is refused. The range is written as a
        // negated test because every comparison with NaN is false: that refuses NaN as well.
        if (ec != std::errc() || end != value.data() + value.size() || !(v >= 0 && v <= 3600))
            return "--mqtt-drain-timeout takes seconds from 0 to 3600, such as 10 or 2.5";
        out.drainTimeoutS = v;
        return std::nullopt;
    }
    std::string* text = name == "--mqtt-spool" ? &out.spool
        : name == "--mqtt-ca"                  ? &out.ca
        : name == "--mqtt-cert"                ? &out.cert
        : name == "--mqtt-key"                 ? &out.key
        : name == "--mqtt-user"                ? &out.user
                                               : &out.passwordFile;
    // An empty path or name would later look the same as an option not given.
    if (value.empty())
        return name + " needs a value";
    *text = value;
    return std::nullopt;
}

std::optional<std::string> checkMqttOptions(const MqttOptions& o)
{
    // Past this line given has a first element, which the next message uses.
    if (o.given.empty())
        return std::nullopt;
    if (!o.enabled())
        return o.given.front() + " needs --mqtt URL, the broker to publish to";
    if (!o.tls)
        for (const char* option : { "--mqtt-ca", "--mqtt-cert", "--mqtt-key" })
            if (given(o, option))
                return std::string(option) + " is for TLS: give the broker as mqtts://" + o.host;
    // True when exactly one of the two is missing.
    if (o.cert.empty() != o.key.empty())
        return "--mqtt-cert and --mqtt-key go together: the client's certificate and its private key";
    if (!o.passwordFile.empty() && o.user.empty())
        return "--mqtt-password-file needs --mqtt-user, the name the password belongs to";
    // Opens each file given, so that a wrong path is reported before anything else starts. The
    // contents are read later, in resolveMqtt.
    for (const char* option : FileOptions) {
        const std::string& path = std::string(option) == "--mqtt-ca" ? o.ca
            : std::string(option) == "--mqtt-cert"                   ? o.cert
            : std::string(option) == "--mqtt-key"                    ? o.key
                                                                     : o.passwordFile;
        struct stat st { };
        if (!path.empty())
            if (auto error = readableFile(option, path, LargestPemFile, st))
                return error;
    }
    return std::nullopt;
}

std::string MqttConfig::broker() const
{
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<std::string> resolveMqtt(const MqttOptions& o, const std::string& portName, MqttConfig& out)
{
    if (o.tls)
        if (auto error = checkTlsFiles(o.ca, o.cert, o.key))
            return error;
    out.tls = o.tls;
    out.host = o.host;
    out.port = o.port;
    const std::string station = hostName();
    out.topic = o.topic.value_or("vt58/" + station);
    out.spoolMax = o.spoolMax;
    out.drainTimeoutS = o.drainTimeoutS;
    out.ca = o.ca;
    out.cert = o.cert;
    out.key = o.key;
    out.user = o.user;
    // The file wins over the environment, and the variable counts only together with a user name.
    if (!o.passwordFile.empty()) {
        if (auto error = readPassword(o.passwordFile, out.password))
            return error;
    } else if (const char* env = std::getenv("VT58_MQTT_PASSWORD"); env && !o.user.empty()) {
        out.password = env;
    }
    // One station's watch of one port is one client: a watch started again takes the place
    // of one that died, so that the broker says its last will once.
    out.clientId = "vt58ctl-" + station + "-" + fileNameOf(portName);
    out.spool = o.spool;
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    // A relative path is passed over, in both variables, since it would depend on the folder the
    // watch is started from. With HOME=/home/u alone, own becomes /home/u/.local/state/vt58ctl/.
    if (state && state[0] == '/')
        base = state;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        base = std::string(home) + "/.local/state";
    const std::string own = base.empty() ? std::string() : base + "/vt58ctl/";
    // destination() is made of tls, host, port and topic, so all four have to be set before this
    // point.
    if (out.spool.empty()) {
        if (own.empty())
            return "no spool folder: set XDG_STATE_HOME or HOME, or give --mqtt-spool FILE";
        // A spool for each port and destination: samples never go to a broker or prefix they
        // were not taken for.
        out.spool = own + "spool-" + fileNameOf(portName) + "-" + shortHash(out.destination()) + ".jsonl";
        // The same name without the hash of the destination: spool-ttyUSB0.jsonl for /dev/ttyUSB0.
        out.earlierSpool = own + "spool-" + fileNameOf(portName) + ".jsonl";
        if (!makeParents(out.spool))
            return "cannot make the spool folder for " + out.spool + ": " + std::strerror(errno);
    }
    // Also holds for a path from --mqtt-spool, if the file lies directly in the folder and not in
    // one below it. The paths are compared as text; links are not followed.
    out.spoolInOwnFolder
        = !own.empty() && out.spool.rfind(own, 0) == 0 && out.spool.find('/', own.size()) == std::string::npos;
    return std::nullopt;
}

} // namespace vt58::ctl
