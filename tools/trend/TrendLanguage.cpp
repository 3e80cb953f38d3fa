#include "TrendLanguage.h"

#include "host/qt/QtLanguage.h"

#include <QApplication>
#include <QTranslator>

#include <cstdio>

namespace vt58::trend {

bool installTrendLanguage(QApplication& app)
{
    // The programs' one rule for VT58_LANG and Qt's own texts; then this window's catalog.
    if (host::qt::installTranslations(app, host::qt::requestedLanguage()) != host::qt::Language::English)
        return false;
    auto* t = new QTranslator(&app);
    if (!t->load(QStringLiteral("vt58-trend_en"), QStringLiteral(":/i18n"))) {
        delete t;
        std::fprintf(stderr, "vt58-trend's English texts are missing from this build\n");
        return false;
    }
    QApplication::installTranslator(t);
    return true;
}

} // namespace vt58::trend
