#include "host/qt/QtSettings.h"

#include <QDir>
#include <QSettings>
#include <QStringList>

#include <cstdlib>

namespace vt58::host::qt {

namespace {
QString configHome()
{
    // A relative XDG_CONFIG_HOME is invalid and is ignored, as the XDG rules say.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return QString::fromLocal8Bit(xdg);
    return QDir::homePath() + QStringLiteral("/.config");
}
} // namespace

QString QtSettings::filePath(const std::string& app)
{
    const QString name = QString::fromStdString(app);
    return configHome() + QLatin1Char('/') + name + QLatin1Char('/') + name + QStringLiteral(".ini");
}

std::string QtSettings::read(
    const std::string& app, const std::string& section, const std::string& key, const std::string& defaultValue)
{
    QSettings store(filePath(app), QSettings::IniFormat);
    store.beginGroup(QString::fromStdString(section));
    const QVariant v = store.value(QString::fromStdString(key));
    if (!v.isValid())
        return defaultValue;
    // An unquoted value with commas in a hand-edited file reads as a list; give back its text.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(',')).toStdString();
    return v.toString().toStdString();
}

void QtSettings::write(
    const std::string& app, const std::string& section, const std::string& key, const std::string& value)
{
    QSettings store(filePath(app), QSettings::IniFormat);
    store.beginGroup(QString::fromStdString(section));
    store.setValue(QString::fromStdString(key), QString::fromStdString(value));
    store.endGroup();
    store.sync();
}

} // namespace vt58::host::qt
