/*
 * Shows a text in a message box and returns once the user closes it; the text and a given title
 * pass through the translation lookup first.
 */
#include "host/qt/QtDialogs.h"

#include "host/qt/QtLanguage.h"

#include <QApplication>
#include <QMessageBox>

namespace vt58::host::qt {

void QtDialogs::messageBox(const std::string& text, MessageIcon icon, const std::optional<std::string>& title)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(icon == MessageIcon::Information ? QMessageBox::Information : QMessageBox::NoIcon);
    // Without a title, the application's display name is used untranslated.
    box.setWindowTitle(title ? shown(*title) : QGuiApplication::applicationDisplayName());
    box.setText(shown(text));
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

} // namespace vt58::host::qt
