#include "AppendFile.h"
#include "Values.h"
#include "Write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vt58::ctl {

using device::FieldId;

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

namespace {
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
    header += ",result,reason";
    AppendFile report;
    if (auto error = report.open(file, header))
        return "cannot write the report " + file + ": " + *error;
    if (!report.append(row))
        return "cannot write the report " + file + ": check the disk";
    return std::nullopt;
}
} // namespace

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
    printWritten(c, o.format, as, outcome);
    tellNewSettings(c, o, s);
    return exitcode::Done;
}

} // namespace vt58::ctl
