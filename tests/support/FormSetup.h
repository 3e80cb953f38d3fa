#pragma once
// Controls named as in the window's layout, and a short text for what a test types or
// chooses in them: "name=text" is the text of a field, "name@n" position n of a list.

#include "FakeForm.h"
#include "window/Control.h"

#include <QString>
#include <QStringList>

namespace vt58::test {

// Ends the test run when no control has the name: a typo in a table, not a result.
window::Control controlNamed(const QString& name);

struct SetupItem {
    window::Control control;
    bool isText; // "name=text"; else "name@n"
    QString text;
    int position = 0;
};
SetupItem parseSetup(const QString& item);

// Types or chooses each item, in order.
void applySetup(FakeForm& form, const QStringList& setup);

} // namespace vt58::test
