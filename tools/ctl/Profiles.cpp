/*
 * Saves a module's fields to an INI profile, reads such a profile back and applies it to a module,
 * with an optional CSV report. runApply takes its assignments from readProfile, compares them with
 * what the module holds, writes them and records the outcome through reportRow. Checks of files
 * and profile text come before a session opens, which keeps the "nothing was sent" in their
 * messages true. Steps that can fail return an error text or a Failure, and the run functions turn
 * it into the exit code.
 */
#include "Profiles.h"
#include "AppendFile.h"
#include "Calibrate.h"
#include "SafeFiles.h"
#include "Values.h"
#include "Write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vt58::ctl {

using device::FieldId;

int runSave(const Options& o, Context& c)
{
    const std::string& file = o.args.front();
    // "-": the profile on standard output, in place of the table.
    const bool toOutput = file == "-";
    if (!toOutput && !directoryWritable(file))
        return fail(c, master::exitcode::Usage,
            "cannot write " + file + ": choose a folder you may write to; nothing was sent");
    // lstat looks at the name itself, so a link is seen as a link and not as its target. A name
    // that does not exist passes, since save may create it. replaceFile refuses the same things,
    // but only after the module has been read.
    if (struct stat st {}; !toOutput && ::lstat(file.c_str(), &st) == 0)
        if (auto why = notARegularFile(file, st))
            return fail(c, master::exitcode::FileError, *why + "; nothing was sent");
    master::Session s(c, o);
    if (auto f = s.open())
        return fail(c, *f);
    const auto fields = allFields(true);
    const master::Field* idField = &device::field(FieldId::id);
    // The ID is read with the other fields for the profile's opening comment. It stays out of
    // fields, so it becomes neither a key of the profile nor a row of the table.
    auto withId = fields;
    withId.push_back(idField);
    master::Values values;
    if (auto f = s.read(withId, values))
        return fail(c, *f);
    std::ostringstream ini;
    ini << "; VT58 module profile, saved by vt58ctl from module ID " << values[idField] << " on " << s.portName()
        << " at " << c.now() << "\n";
    ini << "[module]\n";
    for (const master::Field* f : fields)
        ini << f->name << "=" << displayValue(*f, values[f]) << "\n";
    // The profile is a faithful copy of the module, whatever apply would make of it.
    for (const master::Field* f : fields)
        if (const auto why = unsettable(*f, values[f]))
            c.err << "vt58ctl: " << f->name << "=" << displayValue(*f, values[f]) << " " << *why
                  << ": the profile keeps it as the module holds it, and apply will refuse it\n";
    // The profile alone goes to c.out here, and the warnings above went to c.err, so that what is
    // piped on can be read back as a profile.
    if (toOutput) {
        c.out << ini.str();
        return master::exitcode::Done;
    }
    if (auto error = replaceFile(file, ini.str()))
        return fail(c, master::exitcode::FileError, *error);
    printValues(c, o.format, fields, values);
    return master::exitcode::Done;
}

namespace {
constexpr std::size_t MaxProfileBytes = 64 * 1024;
constexpr std::size_t MaxProfileLine = 1024;
// Counted in characters of the input: an escaped control byte counts as one although it prints as
// four.
constexpr std::size_t MaxEchoed = 80;

// A piece of a bad line as the error message shows it: short, and no byte that a terminal
// would act on.
std::string echoed(const std::string& text)
{
    std::string out;
    std::size_t chars = 0;
    // The limit counts characters, not bytes, so that a cut never splits a valid UTF-8 sequence.
    // For "é" (C3 A9) the byte C3 leaves chars alone because a continuation byte follows, and A9
    // then raises it by one.
    for (std::size_t i = 0; i < text.size() && chars < MaxEchoed; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += text[i];
        }
        // UTF-8 continuation bytes belong to the character before.
        if (i + 1 >= text.size() || (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80)
            ++chars;
    }
    // Text of exactly 80 plain characters is copied whole, so out is as long as text and gets no
    // dots. With 81, out holds 80 bytes and the dots show the cut.
    if (chars >= MaxEchoed && out.size() < text.size())
        out += "...";
    return out;
}

// The whole of a profile, from a regular file of bounded size; a stop signal ends the read.
std::optional<std::string> readProfileText(const std::string& path, const Context& c, std::string& text)
{
    // "-" is standard input, a pipe as well as a file, under the same bound.
    const bool fromInput = path == "-";
    const std::string file = fromInput ? std::string("standard input") : path;
    // Not blocking: a FIFO would hold the open until a writer came.
    const int fd = fromInput ? c.inFd : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "cannot read " + file + ": " + std::strerror(errno);
    // The checks use the open descriptor, so they concern the very file that is read, even if the
    // name is given to another one meanwhile.
    struct stat st { };
    std::optional<std::string> error;
    if (::fstat(fd, &st) != 0)
        error = "cannot read " + file + ": " + std::strerror(errno);
    else if (!fromInput && !S_ISREG(st.st_mode))
        error = file + " is not a regular file: a profile is read from a file";
    else if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > MaxProfileBytes)
        error = file + " is larger than 64 KiB: not a profile";
    char buf[4096];
    // An error found above skips the loop instead of returning, so that a descriptor opened here
    // is still closed at the end. The caller's c.inFd is left open.
    while (!error) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0)
            break;
        // A signal that is no stop request only interrupts the read, which is then tried again.
        if (n < 0 && errno == EINTR && !c.stopAsked())
            continue;
        // The size is checked again while reading, as a pipe has no size to ask for and a file may
        // grow. With 65000 bytes held, a further 4096 would pass the limit of 65536 and the
        // profile is refused.
        if (n < 0)
            error = c.stopAsked() ? "stopped while reading " + file + " as asked"
                                  : "cannot read " + file + ": " + std::strerror(errno);
        else if (text.size() + std::size_t(n) > MaxProfileBytes)
            error = file + " is larger than 64 KiB: not a profile";
        else
            text.append(buf, std::size_t(n));
    }
    if (!fromInput)
        ::close(fd);
    return error;
}

// The profile's assignments; an unknown section or key, or a bad value, refuses it whole.
} // namespace

// out must come in empty, since the check for repeated keys and the one for an empty profile look
// at it. It is filled line by line, so after an error it may hold the assignments of earlier lines
// and must not be used.
std::optional<std::string> readProfile(const std::string& file, const Context& c, std::vector<Assignment>& out)
{
    std::string text;
    if (auto error = readProfileText(file, c, text))
        return error;
    std::istringstream in(text);
    std::string line;
    std::string section;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string where = file + " line " + std::to_string(number) + ": ";
        if (line.size() > MaxProfileLine)
            return where + "the line is longer than 1024 bytes";
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            // A lone "[" fails here because its last character is not "]". The subtraction of 2
            // below therefore cannot wrap around.
            if (line.back() != ']')
                return where + "a section header ends with ]";
            section = trim(line.substr(1, line.size() - 2));
            if (section != "module")
                return where + "unknown section [" + echoed(section) + "]; a profile has only [module]";
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            return where + "'" + echoed(line) + "' is not KEY=VALUE";
        // section is empty until a header was read, so a key above [module] is refused here.
        if (section != "module")
            return where + "keys belong in the section [module]";
        const std::string key = trim(line.substr(0, eq));
        // A field that exists but is read-only gets the same answer as an unknown name.
        const master::Field* f = device::fieldByName(key);
        if (!f || !f->writable)
            return where + "unknown key '" + echoed(key)
                + "'; a profile has address baud parity stop ch1.type ch2.type ch1.offset ch2.offset";
        // Each pair is parsed on its own, so that an error can name the line it came from.
        std::vector<Assignment> one;
        const std::string value = trim(line.substr(eq + 1));
        if (auto error = parseAssignments({ key + "=" + value }, one)) {
            // When heldValue gets a value from the refused text and unsettable has a reason
            // against it, the message tells how such a line can come from a saved profile.
            // Otherwise the parser's own message is given.
            const auto held = heldValue(*f, value);
            if (const auto why = held ? unsettable(*f, *held) : std::nullopt)
                return where + key + "=" + echoed(value) + " " + *why
                    + ": a module holds such a value when the vt58-tool window set it (it sends any value) and save "
                      "copied it; correct the line to a value in the range";
            return where + echoed(*error);
        }
        // A second line for a field is an error, so neither value wins silently. Fields are
        // compared, not the spelling of their keys.
        for (const auto& a : out)
            if (a.field == f)
                return where + key + " is given twice";
        out.push_back(one.front());
    }
    if (out.empty())
        return file + " sets nothing: it needs a section [module] with KEY=VALUE lines";
    return std::nullopt;
}

// The columns must stay in step with reportRow: both walk allFields(true) and give each field an
// old and a new column, such as baud.old and baud.new.
std::string reportHeader()
{
    std::string header = "time,port,id";
    for (const master::Field* f : allFields(true))
        header += "," + std::string(f->name) + ".old," + std::string(f->name) + ".new";
    return header + ",result,reason";
}

// A null before leaves the ID and the old values empty. A non-null one must hold the ID and each
// field of allFields(true), because at() throws for a missing one.
std::string reportRow(Context& c, master::Session& s, const master::Values* before, const WriteOutcome& outcome,
    const std::optional<master::Failure>& failure)
{
    const master::Field* idField = &device::field(FieldId::id);
    std::string row = csvCell(c.now()) + "," + csvCell(s.portName()) + ","
        + (before ? std::to_string(before->at(idField)) : std::string());
    // Each field adds two commas whether or not its values are known, and both endings add two
    // more, so a row has as many columns as the header even after a failure.
    for (const master::Field* f : allFields(true)) {
        row += "," + (before ? csvCell(displayValue(*f, before->at(f))) : std::string()) + ",";
        if (const auto got = outcome.readBack.find(f); got != outcome.readBack.end())
            row += csvCell(displayValue(*f, got->second));
    }
    return row + (failure ? ",fail," + csvCell(failure->message) : ",pass,");
}

int runApply(const Options& o, Context& c)
{
    std::vector<Assignment> as;
    if (auto error = readProfile(o.args.front(), c, as))
        return fail(c, master::exitcode::Usage, *error + "; nothing was sent");
    if (o.keepOffsets)
        dropOffsets(as);
    if (!o.report.empty() && !directoryWritable(o.report))
        return fail(c, master::exitcode::Usage,
            "cannot write the report " + o.report + ": choose a folder you may write to; nothing was sent");
    // Opened before anything is sent: a module changed with no row to show for it is worse.
    AppendFile report;
    if (!o.report.empty())
        if (auto error = report.open(o.report, reportHeader()))
            return fail(c, master::exitcode::FileError, "the report: " + *error + "; nothing was sent");

    master::Session s(c, o);
    const auto writable = allFields(true);
    const master::Field* idField = &device::field(FieldId::id);
    master::Values before;
    WriteOutcome outcome;
    std::optional<master::Failure> failure = s.open();
    // Tells a module that was read from one that was not. reportRow gets before only when it is
    // complete.
    bool readBefore = false;
    if (!failure) {
        auto withId = writable;
        withId.push_back(idField);
        failure = s.read(withId, before);
        readBefore = !failure;
    }
    // A dry run returns before the report is appended to, so it adds no row. If the open or the
    // read failed, the run goes on below, where the failure is reported.
    if (!failure && o.dryRun) {
        // What would be written: the profile's value of each field that differs, and the module's.
        const auto changes = changesOf(as, before);
        std::vector<const master::Field*> order;
        master::Values values;
        std::map<const master::Field*, std::string> notes;
        for (const auto& a : changes) {
            order.push_back(a.field);
            values[a.field] = a.raw;
            notes[a.field] = "now " + displayValue(*a.field, before[a.field]);
        }
        // The present values are shown as notes in the table only; JSON and CSV get an empty map.
        printValues(c, o.format, order, values, o.format == Format::Table ? notes : decltype(notes) {});
        c.info << "vt58ctl: " << changes.size() << " of " << as.size()
               << " fields would be written; nothing was sent to change them\n";
        return master::exitcode::Done;
    }
    if (!failure)
        failure = applyChanges(c, s, as, before, o.settingsMode, outcome);
    // Here the write went through but the module reads back something else. This is remembered
    // apart from failure, which the next step sets, because such a run still prints its table
    // before it fails.
    const bool differs = !failure && !outcome.differences.empty();
    if (differs)
        failure = mismatchFailure(outcome);

    if (!o.report.empty()) {
        // The row is written for success and failure alike, and before the result is printed.
        if (auto error = report.append(reportRow(c, s, readBefore ? &before : nullptr, outcome, failure))) {
            // When both the module and the report failed, the module's failure is still printed,
            // but the exit code is that of the report.
            if (failure)
                fail(c, *failure);
            return fail(c, master::exitcode::FileError, "the report: " + *error);
        }
    }
    // A read-back that differs shows the whole field table, as write does.
    if (failure && !differs)
        return fail(c, *failure);
    printWritten(c, o.format, as, outcome);
    if (failure)
        return fail(c, *failure);
    tellNewSettings(c, o, s);
    return master::exitcode::Done;
}

} // namespace vt58::ctl
