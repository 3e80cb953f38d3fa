// The pre-flight check. It only reads: devices are looked at through the file system, /proc and
// /sys; a device of the port map (or of --port) that looks free is opened for a moment, its
// settings untouched, since only that tells a terminal left exclusive from a free one; and the
// one port given with --port is the only one written to, for the echo test.

#include "Commands.h"
#include "Common.h"
#include "Values.h"

#include "comm/LineUrl.h"
#include "comm/NetworkSerial.h"
#include "device/Registers.h"
#include "diag/Access.h"
#include "host/SmallFile.h"
#include "master/Session.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits.h>
#include <map>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt58::ctl {

namespace {

// A path that does not resolve is returned unchanged, so a dangling link stays in the report under
// its own name and checkDevice finds it missing.
std::string realPath(const std::string& path)
{
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool startsWith(const std::string& s, std::string_view prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// One physical device, however many names lead to it; runDoctor merges the names by real path.
struct Device {
    std::string path; // as found
    std::string real;
    std::string byId;
    // Several COM numbers may lead to the same device.
    std::vector<int> coms;
    bool given = false; // the device of --port
};

// Serial lines the kernel has: USB adapters, and on-board UARTs that have hardware behind them.
std::vector<std::string> kernelDevices(const DoctorSystem& sys)
{
    std::vector<std::string> out;
    for (const auto& name : diag::entries(sys.devDir)) {
        const bool usb = startsWith(name, "ttyUSB") || startsWith(name, "ttyACM");
        const bool board = startsWith(name, "ttyS") || startsWith(name, "ttyAMA");
        if (!usb && !board)
            continue;
        // A ttyS of the 8250 driver without a UART behind it has the type 0 (unknown).
        if (board && diag::firstLine(sys.sysTtyDir + "/" + name + "/type") == "0")
            continue;
        // A device node without an entry among the kernel's ttys has no line behind it.
        if (board && ::access((sys.sysTtyDir + "/" + name).c_str(), F_OK) != 0)
            continue;
        out.push_back(sys.devDir + "/" + name);
    }
    return out;
}

// What an open tells that no file does: the exclusive flag and an flock of a holder unseen, and
// whether the device is a terminal at all.
struct OpenFinding {
    // Empty when the open showed no holder.
    std::optional<std::string> busy;
    // Starts as true, so that a failed open does not pass for proof that the device is no
    // terminal.
    bool terminal = true;
};

// O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the line from becoming
// the controlling terminal. The descriptor is closed before returning, which also gives up the
// flock if it was obtained.
OpenFinding tryOpen(const std::string& device)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return { errno == EBUSY ? std::optional<std::string>("its exclusive flag is set") : std::nullopt };
    // The flag is asked for even though the open succeeded, because a process with CAP_SYS_ADMIN
    // gets past an exclusive terminal without EBUSY.
    int excl = 0;
    OpenFinding found;
    std::optional<std::string>& busy = found.busy;
    if (::isatty(fd) != 1)
        found.terminal = false;
    else if (::ioctl(fd, TIOCGEXCL, &excl) == 0 && excl != 0)
        busy = "its exclusive flag is set";
    else if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        busy = "another program holds an flock on it";
    ::close(fd);
    return found;
}

// Processes are the entries of /proc whose names are all digits. The kernel cuts comm to 15
// characters, so a longer command name would not match here; brltty and ModemManager fit.
bool running(const DoctorSystem& sys, const std::string& command)
{
    for (const auto& name : diag::entries(sys.procDir))
        if (name.find_first_not_of("0123456789") == std::string::npos
            && diag::firstLine(sys.procDir + "/" + name + "/comm") == command)
            return true;
    return false;
}

bool installed(const DoctorSystem& sys, const std::string& program)
{
    for (const auto& dir : sys.programDirs)
        if (::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// A rules file is a few kB; a larger one is read only this far.
constexpr std::size_t udevRuleLimit = 1 << 20;

// A plain text search: a rules file that has the word in a comment counts as well.
std::vector<std::string> rulesMentioning(const DoctorSystem& sys, const std::string& word)
{
    std::vector<std::string> out;
    for (const auto& dir : sys.udevRuleDirs)
        for (const auto& name : diag::entries(dir)) {
            const auto text = host::readSmallFile(dir + "/" + name, udevRuleLimit);
            if (text && text->find(word) != std::string::npos)
                out.push_back(dir + "/" + name);
        }
    return out;
}

// The USB vendor and product of the adapter behind a tty, from sysfs.
std::optional<std::pair<std::string, std::string>> usbIds(const DoctorSystem& sys, const Device& d)
{
    // Goes from the tty's device folder up towards the USB device, whose folder holds idVendor and
    // idProduct. The tty itself sits below an interface of that device, so the files are not in
    // the first folder. An on-board UART has no such parent and ends with nothing.
    std::string dir = realPath(sys.sysTtyDir + "/" + baseName(d.real) + "/device");
    // Six levels bound the climb, and the size test ends it at the root, where cutting at the last
    // slash leaves an empty string.
    for (int up = 0; up < 6 && dir.size() > 1; ++up) {
        const std::string vendor = diag::firstLine(dir + "/idVendor");
        if (!vendor.empty())
            return std::make_pair(vendor, diag::firstLine(dir + "/idProduct"));
        dir = dir.substr(0, dir.rfind('/'));
    }
    return std::nullopt;
}

// The outcome for one device: a single state, and notes that explain it and may tell of more than
// that state.
struct DeviceReport {
    Device device;
    // console, missing, no-permission, held, busy, not-a-terminal or free
    std::string state;
    std::vector<std::string> notes;
};

// Goes from the checks that leave the device alone to the one that opens it: console, existence,
// permission, holders, file type, then the trial open. Notes go into the report, while remedies
// are added to fixes, which all devices share.
DeviceReport checkDevice(Context& c, const Device& d, bool console, std::vector<std::string>& fixes)
{
    DeviceReport report { d, "free", {} };
    auto say = [&](const std::string& s) { report.notes.push_back(s); };
    // Comes first and returns at once, so the console is never opened by the steps below.
    if (console) {
        report.state = "console";
        say("the system console: vt58ctl and the window never open it");
        return report;
    }
    struct stat st { };
    if (::stat(d.real.c_str(), &st) != 0) {
        report.state = "missing";
        struct stat link { };
        char target[PATH_MAX];
        // readlink does not end the text with a zero byte, so its length n is used to build the
        // string; -1 stands for a path that is no link.
        const ssize_t n = ::lstat(d.path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)
            ? ::readlink(d.path.c_str(), target, sizeof target - 1)
            : -1;
        if (n >= 0)
            say("missing: the link points to " + std::string(target, std::size_t(n))
                + ", which does not exist; plug the adapter in, or fix the link");
        else
            say("missing: no such device; plug the adapter in, or check the name");
        return report;
    }
    // This does not return: holders are still looked for, so a device may carry both notes, and
    // "held" then replaces "no-permission" as its state.
    if (::access(d.real.c_str(), R_OK | W_OK) != 0) {
        report.state = "no-permission";
        const auto facts = diag::accessFacts(d.real, c.system.groupFile);
        const auto advice = facts ? diag::adviseAccess(*facts) : diag::AccessAdvice {};
        say("no permission: " + advice.why);
        if (!advice.fix.empty())
            fixes.push_back(advice.fix);
        else if (facts)
            say("a group of its own needs a udev rule from the administrator (GROUP=\"dialout\", MODE=\"0660\")");
    }
    std::vector<std::string> notes;
    const auto holders = portHolders(c.system, d.real, &notes);
    for (const auto& note : notes)
        say(note);
    // Each holder gets its own note and remedy, so a port held by two processes lists both.
    for (const auto& h : holders) {
        report.state = "held";
        // Pid 0 means that there is no process to name, so the advice is to wait or ask the lock
        // file's owner instead of closing a program.
        if (h.pid == 0) {
            say("held by its " + h.how);
            fixes.push_back("wait a moment and try " + d.path
                + " again; if its lock file stays so, ask its owner (ls -l shows who) what writes it");
            continue;
        }
        say("held by process " + std::to_string(h.pid) + (h.command.empty() ? "" : " (" + h.command + ")")
            + ", from its " + h.how);
        fixes.push_back("close "
            + (h.command.empty() ? "process " + std::to_string(h.pid)
                                 : h.command + " (process " + std::to_string(h.pid) + ")")
            + " to free " + d.path);
    }
    // A device that is held or may not be accessed is not opened for a trial.
    if (report.state != "free")
        return report;
    // The order of the branches matters: the type comes from the stat above, so a regular file is
    // turned away without being opened. A device with neither a COM number nor --port is passed
    // over next, and only the rest reach tryOpen, whose one result serves the branches after it.
    if (!S_ISCHR(st.st_mode)) {
        report.state = "not-a-terminal";
        say(std::string("not a terminal: ") + (S_ISREG(st.st_mode) ? "a regular file" : "not a character device")
            + ", not a serial line");
    } else if (d.coms.empty() && !d.given) {
        // A line that is no port of the map may be anything the machine has; it is not opened.
        say("free, and you may open it, as far as the files tell (not opened to try: no COM number)");
    } else if (const auto found = tryOpen(d.real); !found.terminal) {
        report.state = "not-a-terminal";
        say("not a terminal: a character device without a serial line's settings, not a serial line");
    } else if (const auto& busy = found.busy) {
        report.state = "busy";
        say("busy: " + *busy
            + ", though no process seen here has it open (a holder that was killed leaves a "
              "terminal so while its other side stays open)");
        fixes.push_back("find what holds " + d.path + " (sudo fuser -v " + d.real
            + ") and close it; a simulator's terminal comes free when the simulator moves to a fresh one or is "
              "restarted, an adapter's when it is replugged");
    } else {
        say("free, and you may open it: it opened, and nothing holds it");
    }
    return report;
}

// For a link with a COM number this reads like "/dev/line7 -> /dev/ttyUSB0  COM3", followed by the
// by-id name if there is one.
std::string deviceLine(const Device& d)
{
    std::string line = d.path;
    if (d.real != d.path)
        line += " -> " + d.real;
    for (int n : d.coms)
        line += "  COM" + std::to_string(n);
    if (!d.byId.empty())
        line += "  " + d.byId;
    return line;
}

// The echo test's heading and findings.
std::vector<std::string> echoTest(Context& c, const Options& o, int& status)
{
    // The first line is the heading and the findings follow; runDoctor prints them on that
    // footing.
    std::vector<std::string> lines;
    master::Session s(c, o);
    // When the port cannot be opened the reason goes to standard error and the list stays empty,
    // so the report has no echo section but the exit status tells of the failure.
    if (auto f = s.open()) {
        c.err << "vt58ctl: " << f->message << "\n";
        status = f->exitCode;
        return lines;
    }
    // Reads one register, the module's ID, so the test changes no setting.
    const codec::Request req
        = codec::readRequest(static_cast<std::uint8_t>(o.address), device::field(device::FieldId::id).reg, 1);
    // The copy carries the setting for address 0; the frame of req is what the received bytes are
    // compared with.
    codec::Request any = req;
    any.anyAddress = o.address == 0;
    const master::Link::Result r = s.link().exchange(any, o.timeoutMs);
    lines.push_back("echo test on " + s.portName() + " at " + s.describeTarget());
    // The size test guards the comparison, which reads as many received bytes as the request has.
    // An echo followed by a reply still counts, since only the start must match.
    const bool echoed
        = r.received.size() >= req.frame.size() && std::equal(req.frame.begin(), req.frame.end(), r.received.begin());
    if (echoed)
        lines.push_back("the request came back as itself: the adapter echoes what it sends (an RS-485 adapter "
                        "without echo suppression, or a loop-back); vt58ctl skips the echo, but switch the echo off "
                        "on the adapter if it can");
    // Silence, a wrong CRC and an exception are findings and leave the status alone; a lost port
    // and an interruption change it.
    switch (r.status) {
    case master::Link::Status::Answered:
        // One register was asked for, so the ID is the first and only value of the reply.
        lines.push_back("the module answered (hardware ID " + std::to_string(codec::registersOf(r.reply).at(0))
            + ") in " + std::to_string(r.elapsedMs) + " ms");
        break;
    case master::Link::Status::Exception:
        lines.push_back("the module answered with exception " + std::to_string(int(r.exceptionCode)) + " ("
            + codec::exceptionName(r.exceptionCode) + ")");
        break;
    case master::Link::Status::BadCrc:
        lines.push_back(
            "a reply came with a wrong CRC: check the parity, the cable, and that one module has this address");
        break;
    case master::Link::Status::Silent:
        // An echo proves that bytes went out and came back, which moves the suspicion from the
        // wiring to the address and line settings.
        if (!echoed)
            lines.push_back("nothing came back: check the wiring and the module's power, and try vt58ctl scan");
        else
            lines.push_back("no module answered after the echo: check the address and the line settings");
        break;
    case master::Link::Status::PortLost:
        lines.push_back("the port hung up: plug the adapter back in");
        status = master::exitcode::PortFailed;
        break;
    case master::Link::Status::Interrupted:
        status = master::exitcode::Interrupted;
        break;
    }
    return lines;
}

} // namespace

// Gathers the devices from four sources, checks each once, adds notes on programs known to take
// adapters, runs the echo test if a port was given, and prints it all as JSON or text. Network
// lines leave for runNetworkDoctor before any of this.
int runDoctor(const Options& o, Context& c)
{
    if (o.port && comm::LineUrl::looksLikeUrl(*o.port))
        return runNetworkDoctor(o, c);
    // A COMn whose link names a network line has nothing to do with the machine's devices either.
    const auto* net = dynamic_cast<const comm::NetworkSerial*>(&c.sio);
    // Needs both a COMn name and a serial layer that knows network links; otherwise the port is
    // treated as a local device.
    if (const auto n = o.port ? comm::PortMap::parsePortName(*o.port) : std::nullopt; n && net)
        if (const auto url = net->urlOf(*n))
            return runNetworkDoctor(o, c, &*url);
    const DoctorSystem& sys = c.system;
    std::map<std::string, Device> devices; // by real path
    // The map sorts by path, so this list keeps the order in which the devices were found, which
    // is the order of the report.
    std::vector<std::string> order;
    // Returns the entry for the path's real device, new or already known, so that callers can add
    // to it. The path it was first found under is the one shown: a link to /dev/ttyUSB0 met after
    // the kernel's own listing does not replace that name.
    auto add = [&](const std::string& path) -> Device& {
        const std::string real = realPath(path);
        if (!devices.count(real)) {
            devices[real] = { path, real, {}, {} };
            order.push_back(real);
        }
        return devices[real];
    };
    // The kernel's devices go in first, so they are listed under their plain names.
    for (const auto& path : kernelDevices(sys))
        add(path);
    if (c.map)
        for (int n = comm::PortMap::FirstPort; n <= comm::PortMap::LastPort; ++n)
            if (const auto path = c.map->devicePath(n); path && ::access(path->c_str(), F_OK) == 0)
                add(*path).coms.push_back(n);
    // A path is added even if nothing exists there, and checkDevice then reports it as missing. A
    // COMn name was already covered by the map.
    if (o.port && !comm::PortMap::parsePortName(*o.port))
        add(*o.port).given = true;
    // Every adapter that udev named is a serial line, whatever its driver calls it.
    for (const auto& name : diag::entries(sys.byIdDir))
        add(realPath(sys.byIdDir + "/" + name)).byId = sys.byIdDir + "/" + name;

    std::vector<std::string> fixes;
    std::vector<DeviceReport> reports;
    bool usbSeen = false;
    for (const auto& real : order) {
        const Device& d = devices[real];
        const bool console = c.map && c.map->isConsole(d.real);
        usbSeen = usbSeen || startsWith(baseName(d.real), "ttyUSB") || startsWith(baseName(d.real), "ttyACM");
        reports.push_back(checkDevice(c, d, console, fixes));
    }

    std::vector<std::string> notes;
    const bool brlttyRuns = running(sys, "brltty");
    if (brlttyRuns || installed(sys, "brltty")) {
        const auto rules = rulesMentioning(sys, "brltty");
        notes.push_back(std::string("brltty is ") + (brlttyRuns ? "running" : "installed")
            + ": its udev rules claim some USB serial adapters (CH340, CP210x, FTDI) as braille displays, and the "
              "adapter's tty then vanishes a moment after it is plugged in");
        // With rules found, the second remedy masks the first of them: a link to /dev/null under
        // the same name in /etc/udev/rules.d takes precedence over the packaged file.
        fixes.push_back(rules.empty()
                ? std::string("if no braille display is used: sudo apt-get remove brltty")
                : "if no braille display is used: sudo apt-get remove brltty; otherwise stop its rule (" + rules.front()
                    + ") from matching the adapter, e.g. sudo ln -s /dev/null /etc/udev/rules.d/"
                    + baseName(rules.front()) + ", and replug");
    }
    const bool mmRuns = running(sys, "ModemManager");
    if (mmRuns || installed(sys, "ModemManager")) {
        notes.push_back(std::string("ModemManager is ") + (mmRuns ? "running" : "installed")
            + ": it probes new serial adapters with AT commands and holds them for a few seconds");
        // VVVV and PPPP are left for the user to replace when no listed device gives its USB IDs.
        std::string rule
            = "echo 'ATTRS{idVendor}==\"VVVV\", ATTRS{idProduct}==\"PPPP\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"' | sudo tee "
              "/etc/udev/rules.d/99-vt58.rules; sudo udevadm control --reload; replug the adapter";
        // The first device with IDs fills in the rule, which therefore covers that model of
        // adapter and not others that may be plugged in.
        for (const auto& real : order)
            if (const auto ids = usbIds(sys, devices[real])) {
                rule = "echo 'ATTRS{idVendor}==\"" + ids->first + "\", ATTRS{idProduct}==\"" + ids->second
                    + "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"' | sudo tee /etc/udev/rules.d/99-vt58.rules; sudo udevadm "
                      "control --reload; replug the adapter";
                break;
            }
        fixes.push_back("keep ModemManager off the adapter: " + rule);
    }
    if (usbSeen && diag::entries(sys.byIdDir).empty())
        notes.push_back("no /dev/serial/by-id names: udev has not named the adapters; use the /dev/tty path");

    int status = master::exitcode::Done;
    // By now the trial opens of checkDevice are closed again, so the session does not run into a
    // lock of vt58ctl's own.
    const std::vector<std::string> echo = o.port ? echoTest(c, o, status) : std::vector<std::string> {};
    if (o.format == Format::Json) {
        const auto list = [](const std::vector<std::string>& items) {
            std::string out = "[";
            // The text starts as "[", so a size above 1 means that an item is already there and a
            // comma is due.
            for (const auto& item : items)
                out += (out.size() > 1 ? ", " : "") + jsonString(item);
            return out + "]";
        };
        c.out << "{\"devices\": [";
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const auto& r = reports[i];
            std::vector<std::string> coms;
            for (int n : r.device.coms)
                coms.push_back("COM" + std::to_string(n));
            c.out << (i ? ", " : "") << "{\"path\": " << jsonString(r.device.path)
                  << ", \"device\": " << jsonString(r.device.real) << ", \"coms\": " << list(coms)
                  << ", \"by_id\": " << (r.device.byId.empty() ? "null" : jsonString(r.device.byId))
                  << ", \"state\": " << jsonString(r.state) << ", \"notes\": " << list(r.notes) << "}";
        }
        // echo_test is null without --port and an empty list when the port could not be opened, so
        // a reader can tell the two apart.
        c.out << "], \"notes\": " << list(notes) << ", \"echo_test\": " << (o.port ? list(echo) : "null")
              << ", \"fixes\": " << list(fixes) << "}\n";
        return status;
    }
    c.out << "serial devices:\n";
    if (reports.empty())
        c.out << "    none: plug the adapter in (dmesg tells whether the kernel saw it)\n";
    for (const auto& r : reports) {
        c.out << deviceLine(r.device) << "\n";
        for (const auto& note : r.notes)
            c.out << "    " << note << "\n";
    }
    for (const auto& note : notes)
        c.out << note << "\n";
    if (!echo.empty()) {
        c.out << echo.front() << ":\n";
        for (std::size_t i = 1; i < echo.size(); ++i)
            c.out << "    " << echo[i] << "\n";
    }
    // Goes by the remedies alone: a device may have a note, such as a missing adapter, while this
    // still says that there is nothing to fix.
    if (!fixes.empty()) {
        c.out << "to fix:\n";
        for (const auto& f : fixes)
            c.out << "    " << f << "\n";
    } else {
        c.out << "nothing to fix\n";
    }
    // The status comes from the echo test; a held or missing device in the list does not change
    // it.
    return status;
}

} // namespace vt58::ctl
