/*
 * Reads the named fields, or the whole list when none is named, in one session and prints them.
 * Names are looked up before the session opens, so a misspelt one fails without touching the port.
 */
#include "Common.h"
#include "Values.h"

#include <algorithm>

namespace vt58::ctl {

int runRead(const Options& o, Context& c)
{
    std::vector<const master::Field*> fields;
    for (const auto& name : o.args) {
        const master::Field* f = device::fieldByName(name);
        if (!f)
            return fail(c, master::exitcode::Usage, "unknown field '" + name + "' (vt58ctl --help lists them)");
        // A field named twice is read and shown once, at its first place.
        if (std::find(fields.begin(), fields.end(), f) == fields.end())
            fields.push_back(f);
    }
    if (fields.empty())
        fields = allFields(false);
    master::Session s(c, o);
    if (auto f = s.open())
        return fail(c, *f);
    master::Values values;
    if (auto f = s.read(fields, values))
        return fail(c, *f);
    // A value that write and apply cannot set again, as save warns of it.
    std::map<const master::Field*, std::string> notes;
    // The notes stay empty for JSON and CSV.
    for (const master::Field* f : fields)
        if (const auto why = unsettable(*f, values[f]); why && o.format == Format::Table)
            notes[f] = *why + ": apply refuses it";
    printValues(c, o.format, fields, values, notes);
    return master::exitcode::Done;
}

} // namespace vt58::ctl
