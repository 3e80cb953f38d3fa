#include "host/qt/QtLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTranslator>

#include <algorithm>
#include <cstdio>

static void initTranslations()
{
    Q_INIT_RESOURCE(vt58_i18n);
}

namespace vt58::host::qt {

namespace {
constexpr char context[] = "vt58";
const QString catalogName = QStringLiteral("vt58_en");

QTranslator* load(QCoreApplication& app, const QString& name, const QString& dir = {})
{
    auto* t = new QTranslator(&app);
    if (!t->load(name, dir)) {
        delete t;
        return nullptr;
    }
    t->setObjectName(name);
    app.installTranslator(t);
    return t;
}

// Without the programs' catalog every text stays as it is: no lookups, and no pattern
// matcher compiled (about 1 MB of code and compiled pattern for the whole run).
bool catalogInstalled()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->findChild<QTranslator*>(catalogName, Qt::FindDirectChildrenOnly);
}

QString shownLine(const QString& line)
{
    // Every text to translate is Chinese: hex frames and numbers go by untouched.
    if (!catalogInstalled() || std::all_of(line.begin(), line.end(), [](QChar c) { return c.unicode() < 0x80; }))
        return line;
    const QByteArray source = line.toUtf8();
    const QString whole = QCoreApplication::translate(context, source.constData());
    // A literal % would read as a place marker: such a line is looked up whole only.
    if (whole != line || line.contains(QLatin1Char('%')))
        return whole;
    // Numbers and hex bytes standing alone: "COM-1", "43000波特率", "-12.8~12.7", "异常代码 0B".
    static const QRegularExpression number(
        QStringLiteral("(?<![A-Za-z0-9.])(?:\\d+(?:\\.\\d+)?|[0-9A-F]{2})(?![A-Za-z0-9.])"));
    QStringList values;
    QString pattern;
    qsizetype from = 0;
    for (auto it = number.globalMatch(line); it.hasNext();) {
        const auto m = it.next();
        pattern += QStringView(line).mid(from, m.capturedStart() - from);
        values << m.captured();
        pattern += QLatin1Char('%') + QString::number(values.size());
        from = m.capturedEnd();
    }
    if (values.isEmpty() || values.size() > 9)
        return line;
    pattern += QStringView(line).mid(from);
    const QByteArray key = pattern.toUtf8();
    QString out = QCoreApplication::translate(context, key.constData());
    if (out == pattern)
        return line;
    for (const QString& v : values)
        out = out.arg(v);
    return out;
}
} // namespace

Language requestedLanguage()
{
    const QByteArray lang = qgetenv("VT58_LANG");
    if (lang == "en")
        return Language::English;
    if (!lang.isEmpty() && lang != "zh")
        std::fprintf(
            stderr, "VT58_LANG=%s is not a language of this program (en, zh): showing Chinese\n", lang.constData());
    return Language::Chinese;
}

Language installTranslations(QCoreApplication& app, Language language, const QString& programCatalog)
{
    initTranslations();
    if (language == Language::English) {
        QTranslator* shared = load(app, catalogName, QStringLiteral(":/i18n"));
        QTranslator* own = programCatalog.isEmpty() || !shared ? nullptr : load(app, programCatalog);
        if (!shared || (!programCatalog.isEmpty() && !own)) {
            // Half a translation would mix the languages in one window.
            delete shared;
            std::fprintf(stderr, "the English texts are missing from this build: showing Chinese\n");
            language = Language::Chinese;
        }
    }
    // Qt's own texts speak the window's language; English is their source language.
    if (language == Language::Chinese
        && !load(app, QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        std::fprintf(stderr, "Qt's Chinese texts (qtbase_zh_CN.qm, package qt6-translations-l10n) are missing\n");
    return language;
}

QString shown(std::string_view text)
{
    const QString all = QString::fromUtf8(text.data(), qsizetype(text.size()));
    if (!all.contains(QLatin1Char('\n')))
        return shownLine(all);
    // "\r\n" ends a line of the core's texts; each line is a text of its own.
    QStringList lines = all.split(QStringLiteral("\r\n"));
    for (QString& l : lines)
        l = shownLine(l);
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace vt58::host::qt
