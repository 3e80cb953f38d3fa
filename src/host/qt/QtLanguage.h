#pragma once
// The language of a program's windows: Chinese unless VT58_LANG=en asks for English, whatever
// the desktop's locale; the translators that make it so; and the texts of the plain C++ core
// as the widgets, message boxes and monitor show them.

#include <QString>

#include <string_view>

class QCoreApplication;

namespace vt58::host::qt {

enum class Language { Chinese, English };

// VT58_LANG: "en" English; "zh", empty or unset Chinese; any other value Chinese, with a
// warning on standard error.
Language requestedLanguage();

// Installs on app the translators of the language: Qt's own texts (context menus, standard
// buttons) and, for English, the windows' shared catalog and the program's own, when it names
// one (a .qm file or resource, for example ":/i18n/vt58-trend_en.qm"). English with a catalog
// missing falls back to Chinese, with a warning. Call once, after the application object
// exists and before the first window. Returns the language installed.
Language installTranslations(QCoreApplication& app, Language language, const QString& programCatalog = {});

// A core text as shown in the installed language. A text whose decimal numbers and hex bytes
// vary is looked up with them as %1, %2, ..., which the translation places back; a text with
// line ends is translated line by line; a text without a translation stays as it is.
QString shown(std::string_view text);

} // namespace vt58::host::qt
