#pragma once
// The window's language, by the programs' rule: Chinese unless VT58_LANG=en.

class QApplication;

namespace vt58::trend {

// Installs the translators of the language asked for; true for English.
bool installTrendLanguage(QApplication& app);

} // namespace vt58::trend
