#include "Commands.h"

#include "Master.h"
#include "MqttPublisher.h"
#include "Values.h"

#include "codec/Module1.h"
#include "comm/Global.h"
#include "master/Sample.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vt58::ctl {

int runDoctor(const Options& options, Context& context);

using device::FieldId;

namespace {

// The detection scan's ports, as the window's: COM1 to COM16.
constexpr int LastScanPort = 16;

std::vector<const Field*> allFields(bool writableOnly)
{
    std::vector<const Field*> v;
    for (const auto& f : device::registerTable())
        if (!writableOnly || f.writable)
            v.push_back(&f);
    return v;
}

int fail(Context& c, int code, const std::string& message)
{
    c.err << "vt58ctl: " << message << "\n";
    return code;
}

int fail(Context& c, const Failure& f)
{
    return fail(c, f.exitCode, f.message);
}

// Pads to a column, counting characters rather than UTF-8 bytes.
void padTo(std::string& s, std::size_t column, std::size_t gap)
{
    const auto width = static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
    s.append(std::max(column > width ? column - width : 0, gap), ' ');
}

// Fields in the given order, each with its value and, for a write, its check.
void printValues(Context& c, Format format, const std::vector<const Field*>& order, const Values& values,
    const std::map<const Field*, std::string>& notes = {})
{
    switch (format) {
    case Format::Table:
        for (const Field* f : order) {
            std::string value = displayValue(*f, values.at(f));
            if (const auto unit = unitOf(*f); !unit.empty() && value != "open" && value.rfind("code ", 0) != 0)
                value += " " + std::string(unit);
            std::string line = std::string(f->name);
            padTo(line, 13, 2);
            line += value;
            if (const auto n = notes.find(f); n != notes.end()) {
                padTo(line, 28, 2);
                line += n->second;
            }
            c.out << line << "\n";
        }
        break;
    case Format::Json: {
        c.out << "{";
        const char* sep = "";
        for (const Field* f : order) {
            c.out << sep << jsonString(f->name) << ": " << jsonValue(*f, values.at(f));
            sep = ", ";
        }
        c.out << "}\n";
        break;
    }
    case Format::Csv: {
        const char* sep = "";
        for (const Field* f : order) {
            c.out << sep << f->name;
            sep = ",";
        }
        c.out << "\n";
        sep = "";
        for (const Field* f : order) {
            c.out << sep << csvCell(displayValue(*f, values.at(f)));
            sep = ",";
        }
        c.out << "\n";
        break;
    }
    }
}

struct Assignment {
    const Field* field;
    std::uint16_t raw;
};

// Every FIELD=VALUE checked before anything is sent; the first bad one refuses them all.
std::optional<std::string> parseAssignments(const std::vector<std::string>& args, std::vector<Assignment>& out)
{
    for (const auto& a : args) {
        const auto eq = a.find('=');
        if (eq == std::string::npos)
            return "'" + a + "' is not FIELD=VALUE";
        const std::string name = a.substr(0, eq);
        const Field* f = device::fieldByName(name);
        if (!f)
            return "unknown field '" + name + "' (vt58ctl --help lists them)";
        if (!f->writable)
            return name + " is read only";
        for (const auto& done : out)
            if (done.field == f)
                return name + " is given twice";
        std::string why;
        const auto raw = checkValue(*f, a.substr(eq + 1), why);
        if (!raw)
            return why + ", not '" + a.substr(eq + 1) + "'";
        out.push_back({ f, *raw });
    }
    return std::nullopt;
}

bool isLineField(const Field* f)
{
    return f->id == FieldId::address || f->id == FieldId::baud || f->id == FieldId::parity || f->id == FieldId::stop;
}

struct WriteOutcome {
    Values readBack;
    std::vector<std::string> differences; // "ch1.type wrote J, reads K"
};

// The settings a module holding this value of a line field is talked to at.
void follow(const Assignment& a, int& address, LineSettings& line)
{
    switch (a.field->id) {
    case FieldId::address:
        if (address != 0)
            address = a.raw;
        break;
    case FieldId::baud:
        line.baud = *baudOfCode(a.raw);
        break;
    case FieldId::parity:
        line.parity = a.raw;
        break;
    case FieldId::stop:
        line.stopBits = stopBitsOfCode(a.raw);
        break;
    default:
        break;
    }
}

// Writes in the window's shapes, the module's own settings last since each of them changes
// how it is reached, then reads every written field back.
std::optional<Failure> writeAndVerify(
    Context& c, Session& s, const std::vector<Assignment>& as, bool settingsMode, WriteOutcome& outcome)
{
    if (settingsMode) {
        const std::uint16_t one = device::SettingsModeValue;
        if (auto f = s.write(device::SettingsModeRegister, std::span(&one, 1), "the settings-mode command"))
            return f;
    }
    std::vector<const Field*> data;
    std::vector<const Field*> written;
    auto rawOf = [&](const Field* f) {
        for (const auto& a : as)
            if (a.field == f)
                return a.raw;
        return std::uint16_t {};
    };
    for (const auto& a : as) {
        written.push_back(a.field);
        if (!isLineField(a.field))
            data.push_back(a.field);
    }
    for (const auto& shape : writeShapes(data)) {
        std::vector<std::uint16_t> values;
        std::string what;
        for (const Field* f : shape.fields) {
            values.push_back(rawOf(f));
            what += (what.empty() ? "" : " and ") + std::string(f->name);
        }
        if (auto f = s.write(shape.reg(), values, "the write of " + what))
            return f;
    }
    for (const auto& a : as) {
        if (!isLineField(a.field))
            continue;
        int address = s.address();
        LineSettings line = s.link().line();
        follow(a, address, line);
        const std::string what = std::string(a.field->name) + "=" + displayValue(*a.field, a.raw);
        const Link::Result r
            = s.call(writeRequest(static_cast<std::uint8_t>(s.address()), a.field->reg, std::span(&a.raw, 1)));
        if (r.status == Link::Status::Answered) {
            const bool moved = address != s.address() || !(line == s.link().line());
            if (auto f = s.moveTo(address, line))
                return f;
            if (moved)
                c.err << "vt58ctl: the module took " << what << " at the old settings; talking to it at "
                      << s.describeTarget() << " from now on\n";
            continue;
        }
        if (r.status != Link::Status::Silent && r.status != Link::Status::BadCrc)
            return s.failureOf(r, "the write of " + what);
        // The reply may be lost after the module took the value: look for it at the new settings.
        const int oldAddress = s.address();
        const LineSettings oldLine = s.link().line();
        if (auto f = s.moveTo(address, line))
            return f;
        Values probe;
        if (!s.read({ a.field }, probe) && probe[a.field] == a.raw) {
            c.err << "vt58ctl: the reply to " << what << " was lost, but the module answers at " << s.describeTarget()
                  << " with the new value\n";
            continue;
        }
        s.moveTo(oldAddress, oldLine);
        return s.failureOf(r, "the write of " + what);
    }
    if (auto f = s.read(written, outcome.readBack))
        return f;
    for (const auto& a : as) {
        const std::uint16_t got = outcome.readBack[a.field];
        if (got != a.raw)
            outcome.differences.push_back(std::string(a.field->name) + " wrote " + displayValue(*a.field, a.raw)
                + ", reads " + displayValue(*a.field, got));
    }
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& parts, const std::string& sep)
{
    std::string s;
    for (const auto& p : parts)
        s += (s.empty() ? "" : sep) + p;
    return s;
}

std::map<const Field*, std::string> verifyNotes(const std::vector<Assignment>& as, const WriteOutcome& o)
{
    std::map<const Field*, std::string> notes;
    for (const auto& a : as)
        notes[a.field]
            = o.readBack.at(a.field) == a.raw ? "verified" : "DIFFERS: wrote " + displayValue(*a.field, a.raw);
    return notes;
}

Failure mismatchFailure(const WriteOutcome& o)
{
    return { exitcode::Mismatch,
        "read-back differs: " + joined(o.differences, "; ")
            + ": the module did not keep the value; check that it takes writes (--settings-mode) and try again",
        "read-back differs" };
}

int runRead(const Options& o, Context& c)
{
    std::vector<const Field*> fields;
    for (const auto& name : o.args) {
        const Field* f = device::fieldByName(name);
        if (!f)
            return fail(c, exitcode::Usage, "unknown field '" + name + "' (vt58ctl --help lists them)");
        if (std::find(fields.begin(), fields.end(), f) == fields.end())
            fields.push_back(f);
    }
    if (fields.empty())
        fields = allFields(false);
    Session s(c, o);
    if (auto f = s.open())
        return fail(c, *f);
    Values values;
    if (auto f = s.read(fields, values))
        return fail(c, *f);
    printValues(c, o.format, fields, values);
    return exitcode::Done;
}

int runWrite(const Options& o, Context& c)
{
    std::vector<Assignment> as;
    if (auto error = parseAssignments(o.args, as))
        return fail(c, exitcode::Usage, *error + "; nothing was sent");
    Session s(c, o);
    if (auto f = s.open())
        return fail(c, *f);
    WriteOutcome outcome;
    if (auto f = writeAndVerify(c, s, as, o.settingsMode, outcome))
        return fail(c, *f);
    std::vector<const Field*> order;
    for (const auto& a : as)
        order.push_back(a.field);
    printValues(c, o.format, order, outcome.readBack,
        o.format == Format::Table ? verifyNotes(as, outcome) : std::map<const Field*, std::string> {});
    if (!outcome.differences.empty())
        return fail(c, mismatchFailure(outcome));
    if (s.address() != o.address || !(s.link().line() == o.line))
        c.err << "vt58ctl: from now on reach the module with " << s.optionsText() << "\n";
    return exitcode::Done;
}

bool directoryWritable(const std::string& file)
{
    const auto slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    return ::access(dir.c_str(), W_OK) == 0;
}

int runSave(const Options& o, Context& c)
{
    const std::string& file = o.args.front();
    if (!directoryWritable(file))
        return fail(
            c, exitcode::Usage, "cannot write " + file + ": choose a folder you may write to; nothing was sent");
    Session s(c, o);
    if (auto f = s.open())
        return fail(c, *f);
    const auto fields = allFields(true);
    const Field* idField = &device::field(FieldId::id);
    auto withId = fields;
    withId.push_back(idField);
    Values values;
    if (auto f = s.read(withId, values))
        return fail(c, *f);
    std::ostringstream ini;
    ini << "; VT58 module profile, saved by vt58ctl from module ID " << values[idField] << " on " << s.portName()
        << " at " << c.now() << "\n";
    ini << "[module]\n";
    for (const Field* f : fields)
        ini << f->name << "=" << displayValue(*f, values[f]) << "\n";
    // Written beside the file first, so that a failure leaves an older profile whole.
    const std::string tmp = file + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << ini.str();
        out.flush();
        if (!out) {
            ::unlink(tmp.c_str());
            return fail(c, exitcode::FileError, "cannot write " + tmp + ": check the disk and try again");
        }
    }
    if (std::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return fail(c, exitcode::FileError, "cannot write " + file + ": " + std::strerror(errno));
    }
    printValues(c, o.format, fields, values);
    return exitcode::Done;
}

std::string trim(std::string s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The profile's assignments; an unknown section or key, or a bad value, refuses it whole.
std::optional<std::string> readProfile(const std::string& file, std::vector<Assignment>& out)
{
    std::ifstream in(file);
    if (!in)
        return "cannot read " + file + ": check the name";
    std::string line;
    std::string section;
    std::vector<std::string> args;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = trim(line);
        const std::string where = file + " line " + std::to_string(number) + ": ";
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return where + "a section header ends with ]";
            section = trim(line.substr(1, line.size() - 2));
            if (section != "module")
                return where + "unknown section [" + section + "]; a profile has only [module]";
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            return where + "'" + line + "' is not KEY=VALUE";
        if (section != "module")
            return where + "keys belong in the section [module]";
        const std::string key = trim(line.substr(0, eq));
        const Field* f = device::fieldByName(key);
        if (!f || !f->writable)
            return where + "unknown key '" + key
                + "'; a profile has address baud parity stop ch1.type ch2.type ch1.offset ch2.offset";
        std::vector<Assignment> one;
        if (auto error = parseAssignments({ key + "=" + trim(line.substr(eq + 1)) }, one))
            return where + *error;
        for (const auto& a : out)
            if (a.field == f)
                return where + key + " is given twice";
        out.push_back(one.front());
    }
    if (out.empty())
        return file + " sets nothing: it needs a section [module] with KEY=VALUE lines";
    return std::nullopt;
}

// One row per module and outcome; the header goes into a new or empty report only.
std::optional<std::string> appendReport(const std::string& file, const std::string& row)
{
    std::string header = "time,port,id";
    for (const Field* f : allFields(true))
        header += "," + std::string(f->name) + ".old," + std::string(f->name) + ".new";
    header += ",result,reason\n";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return "cannot write the report " + file + ": " + std::strerror(errno);
    struct stat st { };
    std::string text = (::fstat(fd, &st) == 0 && st.st_size == 0 ? header : std::string()) + row + "\n";
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok)
        return "cannot write the report " + file + ": check the disk";
    return std::nullopt;
}

int runApply(const Options& o, Context& c)
{
    std::vector<Assignment> as;
    if (auto error = readProfile(o.args.front(), as))
        return fail(c, exitcode::Usage, *error + "; nothing was sent");
    if (!o.report.empty() && !directoryWritable(o.report))
        return fail(c, exitcode::Usage,
            "cannot write the report " + o.report + ": choose a folder you may write to; nothing was sent");

    Session s(c, o);
    const auto writable = allFields(true);
    const Field* idField = &device::field(FieldId::id);
    Values before;
    WriteOutcome outcome;
    std::optional<Failure> failure = s.open();
    bool readBefore = false;
    if (!failure) {
        auto withId = writable;
        withId.push_back(idField);
        failure = s.read(withId, before);
        readBefore = !failure;
    }
    if (!failure)
        failure = writeAndVerify(c, s, as, o.settingsMode, outcome);
    if (!failure && !outcome.differences.empty())
        failure = mismatchFailure(outcome);

    if (!o.report.empty()) {
        std::string row = csvCell(c.now()) + "," + csvCell(s.portName()) + ","
            + (readBefore ? std::to_string(before[idField]) : std::string());
        for (const Field* f : writable) {
            row += "," + (readBefore ? csvCell(displayValue(*f, before[f])) : std::string()) + ",";
            if (outcome.readBack.count(f))
                row += csvCell(displayValue(*f, outcome.readBack[f]));
        }
        row += failure ? ",fail," + csvCell(failure->message) : ",pass,";
        if (auto error = appendReport(o.report, row)) {
            if (failure)
                fail(c, *failure);
            return fail(c, exitcode::FileError, *error);
        }
    }
    if (failure)
        return fail(c, *failure);
    std::vector<const Field*> order;
    for (const auto& a : as)
        order.push_back(a.field);
    printValues(c, o.format, order, outcome.readBack,
        o.format == Format::Table ? verifyNotes(as, outcome) : std::map<const Field*, std::string> {});
    if (s.address() != o.address || !(s.link().line() == o.line))
        c.err << "vt58ctl: from now on reach the module with " << s.optionsText() << "\n";
    return exitcode::Done;
}

struct Found {
    std::string port;
    std::string device;
    int baud;
    std::optional<int> address; // none when the answers collided
};

int runSweep(const Options& o, Context& c)
{
    std::vector<int> rates;
    for (std::uint16_t code = 0; code < device::field(FieldId::baud).codes.size(); ++code)
        if (const auto rate = baudOfCode(code); rate && comm::BaudToCode(*rate) >= 0)
            rates.push_back(*rate);
    Link link(c.sio, c.clock);
    link.setStopFlag(c.stop);
    std::vector<Found> found;
    std::vector<std::string> opened;
    const int retries = o.retriesOr(0);
    for (int port = 1; port <= LastScanPort; ++port) {
        std::string device;
        if (c.map) {
            const auto path = c.map->devicePath(port);
            if (!path || c.map->isConsole(*path))
                continue;
            device = *path;
        }
        const std::string name = "COM" + std::to_string(port);
        LineSettings line = o.line;
        line.baud = rates.front();
        if (link.open(port, line) != 0)
            continue;
        opened.push_back(name);
        for (int rate : rates) {
            line.baud = rate;
            if (link.setLine(line) != 0)
                continue;
            const Request probe = probeRequest();
            const Link::Result r = link.transact(probe, o.timeoutMs, retries);
            if (r.status == Link::Status::Interrupted)
                return fail(c, exitcode::Interrupted, "scan stopped as asked");
            if (r.status == Link::Status::PortLost)
                break;
            if (r.status == Link::Status::Answered) {
                const auto regs = registersOf(r.reply);
                found.push_back({ name, device, rate, regs.size() > 1 ? regs[1] : r.reply[0] });
            } else if (r.status == Link::Status::Exception) {
                found.push_back({ name, device, rate, r.reply[0] });
            } else if (r.status == Link::Status::BadCrc) {
                // Several modules on the line answer the probe at once.
                found.push_back({ name, device, rate, std::nullopt });
            }
        }
        link.close();
    }
    switch (o.format) {
    case Format::Table:
        for (const auto& f : found)
            c.out << f.port << "  " << f.baud << " bit/s  "
                  << (f.address ? "address " + std::to_string(*f.address) : "answers with a bad CRC (several modules?)")
                  << (f.device.empty() ? "" : "  " + f.device) << "\n";
        break;
    case Format::Json: {
        c.out << "[";
        const char* sep = "";
        for (const auto& f : found) {
            c.out << sep << "{\"port\": " << jsonString(f.port) << ", \"device\": " << jsonString(f.device)
                  << ", \"baud\": " << f.baud << ", \"address\": " << (f.address ? std::to_string(*f.address) : "null")
                  << "}";
            sep = ", ";
        }
        c.out << "]\n";
        break;
    }
    case Format::Csv:
        c.out << "port,device,baud,address\n";
        for (const auto& f : found)
            c.out << csvCell(f.port) << "," << csvCell(f.device) << "," << f.baud << ","
                  << (f.address ? std::to_string(*f.address) : "") << "\n";
        break;
    }
    if (opened.empty())
        return fail(c, exitcode::PortFailed,
            "no port of COM1 to COM16 opens: plug the adapter in, or run vt58ctl doctor to see why");
    if (found.empty())
        return fail(c, exitcode::NoAnswer,
            "no module answered on " + joined(opened, ", ") + " at any rate: check the wiring and the module's power");
    return exitcode::Done;
}

int runAddressScan(const Options& o, Context& c)
{
    Session s(c, o);
    if (auto f = s.open())
        return fail(c, *f);
    struct Row {
        int address;
        std::string status;
        std::optional<std::uint16_t> id;
        std::string detail;
    };
    std::vector<Row> rows;
    std::map<std::uint16_t, std::vector<int>> byId;
    const std::uint16_t idReg = device::field(FieldId::id).reg;
    const int retries = o.retriesOr(0);
    for (int a : o.addresses) {
        const Link::Result r
            = s.link().transact(readRequest(static_cast<std::uint8_t>(a), idReg, 1), o.timeoutMs, retries);
        Row row { a, "silent", std::nullopt, {} };
        switch (r.status) {
        case Link::Status::Answered:
            row.status = "answered";
            row.id = registersOf(r.reply).at(0);
            byId[*row.id].push_back(a);
            break;
        case Link::Status::Exception:
            row.status = "exception";
            row.detail = exceptionName(r.exceptionCode);
            break;
        case Link::Status::BadCrc:
            row.status = "bad-crc";
            row.detail = "two modules on one address answer at once?";
            break;
        case Link::Status::Silent:
            break;
        case Link::Status::PortLost:
            return fail(c, exitcode::PortFailed, s.portName() + " hung up: plug the adapter back in and scan again");
        case Link::Status::Interrupted:
            return fail(c, exitcode::Interrupted, "scan stopped as asked");
        }
        rows.push_back(row);
    }
    std::vector<std::string> duplicates;
    for (auto& row : rows) {
        if (!row.id || byId[*row.id].size() < 2)
            continue;
        std::vector<std::string> others;
        for (int other : byId[*row.id])
            if (other != row.address)
                others.push_back(std::to_string(other));
        row.detail = "same ID as address " + joined(others, ", ");
        duplicates.push_back(std::to_string(row.address));
    }
    switch (o.format) {
    case Format::Table:
        for (const auto& row : rows) {
            if (row.status == "silent")
                continue;
            char line[64];
            std::snprintf(line, sizeof line, "%-8d %-10s %-6s ", row.address, row.status.c_str(),
                row.id ? std::to_string(*row.id).c_str() : "");
            c.out << trim(std::string(line) + row.detail) << "\n";
        }
        break;
    case Format::Json: {
        c.out << "[";
        const char* sep = "";
        for (const auto& row : rows) {
            c.out << sep << "{\"address\": " << row.address << ", \"status\": " << jsonString(row.status)
                  << ", \"id\": " << (row.id ? std::to_string(*row.id) : "null")
                  << ", \"detail\": " << (row.detail.empty() ? "null" : jsonString(row.detail)) << "}";
            sep = ", ";
        }
        c.out << "]\n";
        break;
    }
    case Format::Csv:
        c.out << "address,status,id,detail\n";
        for (const auto& row : rows)
            c.out << row.address << "," << row.status << "," << (row.id ? std::to_string(*row.id) : "") << ","
                  << csvCell(row.detail) << "\n";
        break;
    }
    const long answered = std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.status != "silent"; });
    c.err << "vt58ctl: " << answered << " of " << rows.size() << " addresses answered on " << s.portName() << "\n";
    if (!duplicates.empty())
        c.err << "vt58ctl: addresses " << joined(duplicates, ", ")
              << " report one hardware ID: one module may answer under several addresses, or IDs repeat\n";
    if (answered == 0)
        return fail(c, exitcode::NoAnswer,
            "no address answered at " + s.describeLine()
                + ": check the wiring and the line settings (vt58ctl scan without --port tries every rate)");
    return exitcode::Done;
}

// Appends rows to a log, each flushed to the disk as it is written.
class RowLog {
public:
    ~RowLog()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    std::optional<std::string> open(const std::string& file, const std::string& header)
    {
        m_fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (m_fd < 0)
            return "cannot write " + file + ": " + std::strerror(errno);
        struct stat st { };
        if (::fstat(m_fd, &st) == 0 && st.st_size == 0)
            return append(header) ? std::nullopt : std::optional<std::string>("cannot write " + file);
        return std::nullopt;
    }
    bool append(const std::string& row)
    {
        const std::string text = row + "\n";
        return ::write(m_fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fdatasync(m_fd) == 0;
    }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

int runWatch(const Options& o, Context& c)
{
    std::unique_ptr<MqttPublisher> mqtt;
    if (o.mqtt.enabled()) {
        MqttConfig config;
        if (auto error = resolveMqtt(o.mqtt, *o.port, config))
            return fail(c, exitcode::Usage, *error);
        mqtt = std::make_unique<MqttPublisher>(std::move(config), c.err);
    }
    RowLog log;
    if (!o.csv.empty())
        if (auto error
            = log.open(o.csv, "time,ch1.raw,ch1.temp,ch2.raw,ch2.temp,module.raw,module.temp,status,response_ms"))
            return fail(c, exitcode::FileError, *error + ": choose a file you may write to");
    Session s(c, o);
    if (auto f = s.open())
        return fail(c, *f);
    const Field* ch1 = &device::field(FieldId::ch1Temp);
    const Field* ch2 = &device::field(FieldId::ch2Temp);
    const Field* mod = &device::field(FieldId::moduleTemp);
    const std::vector<const Field*> fields = { ch1, ch2, mod };
    if (o.format == Format::Csv)
        c.out << "time,ch1.temp,ch2.temp,module.temp,status,response_ms\n";
    if (mqtt)
        if (auto f = mqtt->start({ s.portName(), s.describeLine(), { s.address() }, o.intervalS }))
            return fail(c, *f);

    const std::int32_t start = c.clock.GetTickCount();
    const double intervalMs = o.intervalS * 1000.0;
    long samples = 0;
    long answeredSamples = 0;
    std::int64_t slot = 0;
    for (;;) {
        const std::string time = c.now();
        Values values;
        int responseMs = 0;
        const std::optional<Failure> f = s.read(fields, values, &responseMs);
        if (f && f->exitCode == exitcode::PortFailed)
            return fail(c, *f);
        if (f && f->exitCode == exitcode::Interrupted)
            break;
        const std::string status = f ? f->brief : "ok";
        ++samples;
        if (!f)
            ++answeredSamples;
        auto shown = [&](const Field* fd) { return f ? std::string() : displayValue(*fd, values[fd]); };
        auto raw = [&](const Field* fd) {
            return f ? std::string() : std::to_string(device::toSigned16(values[fd] >> 8, values[fd] & 0xFF));
        };
        switch (o.format) {
        case Format::Table:
            if (f)
                c.out << time << "  " << status << "\n";
            else
                c.out << time << "  ch1 " << shown(ch1) << "  ch2 " << shown(ch2) << "  module " << shown(mod) << "  "
                      << responseMs << " ms\n";
            break;
        case Format::Json:
            c.out << "{\"time\": " << jsonString(time);
            for (const Field* fd : fields)
                c.out << ", " << jsonString(fd->name) << ": " << (f ? "null" : jsonValue(*fd, values[fd]));
            c.out << ", \"status\": " << jsonString(status) << ", \"response_ms\": " << responseMs << "}\n";
            break;
        case Format::Csv:
            c.out << csvCell(time) << "," << shown(ch1) << "," << shown(ch2) << "," << shown(mod) << ","
                  << csvCell(status) << "," << responseMs << "\n";
            break;
        }
        c.out.flush();
        if (log.isOpen()
            && !log.append(csvCell(time) + "," + raw(ch1) + "," + shown(ch1) + "," + raw(ch2) + "," + shown(ch2) + ","
                + raw(mod) + "," + shown(mod) + "," + csvCell(status) + "," + std::to_string(responseMs)))
            return fail(c, exitcode::FileError, "cannot write " + o.csv + ": check the disk; the log stops here");
        if (mqtt) {
            master::Sample sample;
            const auto wall = master::parseIsoTime(time).value_or(master::wallTimeNow());
            sample.timeMs = wall.ms;
            sample.utcOffsetMinutes = wall.utcOffsetMinutes;
            sample.port = s.portName();
            sample.address = s.address();
            if (f) {
                sample.status = f->brief;
                sample.error = f->message;
            } else {
                auto reading
                    = [&](const Field* fd) { return master::Reading::fromRaw(static_cast<std::int16_t>(values[fd])); };
                sample.ch1 = reading(ch1);
                sample.ch2 = reading(ch2);
                sample.module = reading(mod);
                sample.responseMs = responseMs;
            }
            if (auto failure = mqtt->publish(sample))
                return fail(c, *failure);
        }
        if (o.count > 0 && samples >= o.count)
            break;
        // Samples keep to the slots of the interval from the start; one that ran late is
        // followed by the next free slot rather than a burst that catches up.
        const std::int64_t elapsed
            = static_cast<std::uint32_t>(c.clock.GetTickCount()) - static_cast<std::uint32_t>(start);
        slot = std::max(slot + 1, static_cast<std::int64_t>(static_cast<double>(elapsed) / intervalMs) + 1);
        const auto due = static_cast<std::int64_t>(std::llround(static_cast<double>(slot) * intervalMs));
        if (due > elapsed && !c.pause(static_cast<int>(due - elapsed)))
            break;
        if (due <= elapsed && c.stop && c.stop->load())
            break;
    }
    if (mqtt)
        mqtt->stop();
    const auto& st = s.link().stats();
    char summary[160];
    std::snprintf(summary, sizeof summary, "%ld samples; frames sent %ld, answered %ld, lost %ld (%.1f %%)", samples,
        st.sent, st.answered, st.lost(),
        st.sent ? 100.0 * static_cast<double>(st.lost()) / static_cast<double>(st.sent) : 0.0);
    c.err << "vt58ctl: " << summary << "\n";
    if (answeredSamples == 0)
        return fail(c, exitcode::NoAnswer, "no sample answered: check the wiring, the address and the line settings");
    return exitcode::Done;
}

} // namespace

std::string isoTimeNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm {};
    ::localtime_r(&t, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    char zone[8];
    std::strftime(zone, sizeof zone, "%z", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03lld%.3s:%s", date, static_cast<long long>(ms), zone, zone + 3);
    return out;
}

int run(const Options& o, Context& c)
{
    if (!c.now)
        c.now = isoTimeNow;
    if (o.verbose)
        c.trace = [&c](bool sent, const codec::Bytes& bytes, std::int32_t tick) {
            const auto wall = master::wallTimeNow();
            const auto ago = static_cast<std::uint32_t>(c.clock.GetTickCount()) - static_cast<std::uint32_t>(tick);
            c.err << master::isoTime(wall.ms - ago, wall.utcOffsetMinutes).substr(11, 12) << (sent ? " -> " : " <- ")
                  << codec::GetHEXString(bytes) << "\n";
        };
    switch (o.command) {
    case Command::Help:
        c.out << helpText();
        return exitcode::Done;
    case Command::Version:
        c.out << versionText();
        return exitcode::Done;
    case Command::Read:
        return runRead(o, c);
    case Command::Write:
        return runWrite(o, c);
    case Command::Save:
        return runSave(o, c);
    case Command::Apply:
        return runApply(o, c);
    case Command::Scan:
        return o.port ? runAddressScan(o, c) : runSweep(o, c);
    case Command::Watch:
        return runWatch(o, c);
    case Command::Doctor:
        return runDoctor(o, c);
    }
    return exitcode::Usage;
}

} // namespace vt58::ctl
