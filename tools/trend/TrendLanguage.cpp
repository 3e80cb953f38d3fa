#include "TrendLanguage.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>

namespace vt58::trend {

namespace {
bool load(QApplication& app, const QString& name, const QString& dir)
{
    auto* t = new QTranslator(&app);
    if (!t->load(name, dir)) {
        delete t;
        return false;
    }
    QApplication::installTranslator(t);
    return true;
}
} // namespace

bool installTrendLanguage(QApplication& app)
{
    const QByteArray lang = qgetenv("VT58_LANG");
    if (!lang.isEmpty() && lang != "en" && lang != "zh")
        std::fprintf(
            stderr, "VT58_LANG=%s is not a language of this program (en, zh): showing Chinese\n", lang.constData());
    if (lang == "en") {
        if (load(app, QStringLiteral("vt58-trend_en"), QStringLiteral(":/i18n")))
            return true;
        std::fprintf(stderr, "the English texts are missing from this build: showing Chinese\n");
    }
    // Qt's own texts (context menus, dialog buttons) in the window's language.
    load(app, QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    return false;
}

} // namespace vt58::trend
