#include "Write.h"

#include "Values.h"

#include <algorithm>

namespace vt58::ctl {

using device::FieldId;

std::optional<std::string> parseAssignments(const std::vector<std::string>& args, std::vector<Assignment>& out)
{
    for (const auto& a : args) {
        const auto eq = a.find('=');
        if (eq == std::string::npos)
            return "'" + a + "' is not FIELD=VALUE";
        const std::string name = a.substr(0, eq);
        const master::Field* f = device::fieldByName(name);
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

namespace {
bool isLineField(const master::Field* f)
{
    return f->id == FieldId::address || f->id == FieldId::baud || f->id == FieldId::parity || f->id == FieldId::stop;
}

// The settings a module holding this value of a line field is talked to at.
void follow(const Assignment& a, int& address, master::PortSettings& line)
{
    switch (a.field->id) {
    case FieldId::address:
        if (address != 0)
            address = a.raw;
        break;
    case FieldId::baud:
        line.bitsPerSecond = *baudOfCode(a.raw);
        break;
    case FieldId::parity:
        line.parityCode = a.raw;
        break;
    case FieldId::stop:
        line.stopBits = stopBitsOfCode(a.raw);
        break;
    default:
        break;
    }
}

} // namespace

std::optional<master::Failure> writeAndVerify(
    Context& c, master::Session& s, const std::vector<Assignment>& as, bool settingsMode, WriteOutcome& outcome)
{
    if (settingsMode) {
        const std::uint16_t one = device::SettingsModeValue;
        if (auto f = s.write(device::SettingsModeRegister, std::span(&one, 1), "the settings-mode command"))
            return f;
    }
    std::vector<const master::Field*> data;
    std::vector<const master::Field*> written;
    auto rawOf = [&](const master::Field* f) {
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
    for (const auto& shape : master::writeShapes(data)) {
        std::vector<std::uint16_t> values;
        std::string what;
        for (const master::Field* f : shape.fields) {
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
        master::PortSettings line = s.link().line();
        follow(a, address, line);
        const std::string what = std::string(a.field->name) + "=" + displayValue(*a.field, a.raw);
        const master::Link::Result r
            = s.call(codec::writeRequest(static_cast<std::uint8_t>(s.address()), a.field->reg, std::span(&a.raw, 1)));
        if (r.status == master::Link::Status::Answered) {
            const bool moved = address != s.address() || !(line == s.link().line());
            if (auto f = s.moveTo(address, line))
                return f;
            if (moved)
                c.info << "vt58ctl: the module took " << what << " at the old settings; talking to it at "
                       << s.describeTarget() << " from now on\n";
            continue;
        }
        if (r.status != master::Link::Status::Silent && r.status != master::Link::Status::BadCrc)
            return s.failureOf(r, "the write of " + what);
        // The reply may be lost after the module took the value: look for it at the new settings.
        const int oldAddress = s.address();
        const master::PortSettings oldLine = s.link().line();
        if (auto f = s.moveTo(address, line))
            return f;
        master::Values probe;
        if (!s.read({ a.field }, probe) && probe[a.field] == a.raw) {
            c.info << "vt58ctl: the reply to " << what << " was lost, but the module answers at " << s.describeTarget()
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

std::vector<Assignment> changesOf(const std::vector<Assignment>& as, const master::Values& before)
{
    std::vector<Assignment> changes;
    for (const auto& a : as)
        if (before.at(a.field) != a.raw)
            changes.push_back(a);
    return changes;
}

std::optional<master::Failure> applyChanges(Context& c, master::Session& s, const std::vector<Assignment>& as,
    const master::Values& before, bool settingsMode, WriteOutcome& outcome)
{
    const auto changes = changesOf(as, before);
    if (!changes.empty())
        if (auto f = writeAndVerify(c, s, changes, settingsMode, outcome))
            return f;
    std::vector<const master::Field*> rest;
    for (const auto& a : as)
        if (!outcome.readBack.count(a.field))
            rest.push_back(a.field);
    if (rest.empty())
        return std::nullopt;
    if (auto f = s.read(rest, outcome.readBack))
        return f;
    for (const master::Field* f : rest) {
        const auto a = std::find_if(as.begin(), as.end(), [f](const Assignment& x) { return x.field == f; });
        if (outcome.readBack[f] != a->raw)
            outcome.differences.push_back(std::string(f->name) + " held " + displayValue(*f, a->raw) + ", reads "
                + displayValue(*f, outcome.readBack[f]));
    }
    return std::nullopt;
}

namespace {
std::map<const master::Field*, std::string> verifyNotes(const std::vector<Assignment>& as, const WriteOutcome& o)
{
    std::map<const master::Field*, std::string> notes;
    for (const auto& a : as)
        notes[a.field]
            = o.readBack.at(a.field) == a.raw ? "verified" : "DIFFERS: wrote " + displayValue(*a.field, a.raw);
    return notes;
}

} // namespace

void printWritten(Context& c, Format format, const std::vector<Assignment>& as, const WriteOutcome& o)
{
    std::vector<const master::Field*> order;
    for (const auto& a : as)
        order.push_back(a.field);
    printValues(c, format, order, o.readBack,
        format == Format::Table ? verifyNotes(as, o) : std::map<const master::Field*, std::string> {});
}

void tellNewSettings(Context& c, const Options& o, master::Session& s)
{
    if (s.address() != o.address || !(s.link().line() == o.line))
        c.info << "vt58ctl: from now on reach the module with " << s.optionsText() << "\n";
}

master::Failure mismatchFailure(const WriteOutcome& o)
{
    return { master::exitcode::Mismatch,
        "read-back differs: " + joined(o.differences, "; ")
            + ": the module did not keep the value; check that it takes writes (--settings-mode) and try again",
        "read-back differs" };
}

int runWrite(const Options& o, Context& c)
{
    std::vector<Assignment> as;
    if (auto error = parseAssignments(o.args, as))
        return fail(c, master::exitcode::Usage, *error + "; nothing was sent");
    master::Session s(c, o);
    if (auto f = s.open())
        return fail(c, *f);
    WriteOutcome outcome;
    if (auto f = writeAndVerify(c, s, as, o.settingsMode, outcome))
        return fail(c, *f);
    printWritten(c, o.format, as, outcome);
    if (!outcome.differences.empty())
        return fail(c, mismatchFailure(outcome));
    tellNewSettings(c, o, s);
    return master::exitcode::Done;
}

} // namespace vt58::ctl
