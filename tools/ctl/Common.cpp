/*
 * Holds the small helpers that the command functions build on: error lines, field lists, the
 * printing of field values, and string and path handling. Both forms of fail return the exit code
 * they are given, so a command can report and return in one statement. printValues turns fields
 * into one record and leaves the choice between table and other formats to RecordWriter.
 */
#include "Common.h"

#include "Records.h"
#include "Values.h"

#include <algorithm>
#include <unistd.h>

namespace vt58::ctl {

int fail(Context& c, int code, const std::string& message)
{
    // A failure without a message has nothing to tell: the reader of the output went away.
    if (!message.empty())
        c.err << "vt58ctl: " << message << "\n";
    return code;
}

int fail(Context& c, const master::Failure& f)
{
    return fail(c, f.exitCode, f.message);
}

std::vector<const master::Field*> allFields(bool writableOnly)
{
    // The pointers refer to the entries of the register table, in table order; nothing is copied.
    std::vector<const master::Field*> v;
    for (const auto& f : device::registerTable())
        if (!writableOnly || f.writable)
            v.push_back(&f);
    return v;
}

namespace {
// Pads to a column, counting characters rather than UTF-8 bytes.
void padTo(std::string& s, std::size_t column, std::size_t gap)
{
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte degree
    // sign is one column wide.
    const auto width = static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
    // The gap is a minimum: a name of 12 characters before column 13 still gets 2 blanks, not 1.
    s.append(std::max(column > width ? column - width : 0, gap), ' ');
}
} // namespace

void printValues(Context& c, Format format, const std::vector<const master::Field*>& order,
    const master::Values& values, const std::map<const master::Field*, std::string>& notes)
{
    std::vector<std::string> columns;
    Record record;
    // Each field in order needs an entry in values, since both texts are looked up with at().
    for (const master::Field* f : order) {
        columns.emplace_back(f->name);
        record.push_back({ std::string(f->name), displayValue(*f, values.at(f)), jsonValue(*f, values.at(f)) });
    }
    // One line per field: name, value with its unit, note.
    RecordWriter out(c.out, format, JsonShape::Object, columns, [&](const Record&) {
        std::string lines;
        for (const master::Field* f : order) {
            std::string value = displayValue(*f, values.at(f));
            // A unit makes no sense after "open" or a "code " text, which stand in place of a
            // measured figure.
            if (const auto unit = unitOf(*f); !unit.empty() && value != "open" && value.rfind("code ", 0) != 0)
                value += " " + std::string(unit);
            std::string line = std::string(f->name);
            padTo(line, 13, 2);
            line += value;
            if (const auto n = notes.find(f); n != notes.end()) {
                padTo(line, 28, 2);
                line += n->second;
            }
            lines += line + "\n";
        }
        return lines;
    });
    out.write(record);
}

std::string joined(const std::vector<std::string>& parts, const std::string& sep)
{
    std::string s;
    // The separator depends on what is collected so far, so empty parts at the front leave no
    // separator behind.
    for (const auto& p : parts)
        s += (s.empty() ? "" : sep) + p;
    return s;
}

std::string trim(std::string s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool directoryWritable(const std::string& file)
{
    const auto slash = file.rfind('/');
    // A bare name lies in the current folder, and "/x" in "/", where substr(0, 0) would give an
    // empty path.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    return ::access(dir.c_str(), W_OK) == 0;
}

} // namespace vt58::ctl
