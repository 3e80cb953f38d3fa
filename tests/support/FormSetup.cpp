/*
 * Turns short setup texts into controls and values, then applies them to the form in list order.
 */
#include "FormSetup.h"

#include <QtGlobal>

namespace vt58::test {

window::Control controlNamed(const QString& name)
{
    if (const auto c = window::controlNamed(name.toStdString()))
        return *c;
    qFatal("no control %s", qPrintable(name));
}

SetupItem parseSetup(const QString& s)
{
    const auto eq = s.indexOf('='), at = s.indexOf('@');
    // The sign that comes first decides, so "name=a@3" is the text "a@3", while "name@3" is
    // position 3.
    if (eq > 0 && (at < 0 || eq < at))
        return { controlNamed(s.left(eq)), true, s.mid(eq + 1) };
    return { controlNamed(s.left(at)), false, QString(), s.mid(at + 1).toInt() };
}

void applySetup(FakeForm& form, const QStringList& setup)
{
    for (const QString& s : setup) {
        const SetupItem item = parseSetup(s);
        // Typing raises no event here, but choosing a new position raises SelectionChange before
        // the next item is applied.
        if (item.isText)
            form.type(item.control, item.text.toStdString());
        else
            form.choose(item.control, item.position);
    }
}

} // namespace vt58::test
