/*
 * Turns a target into a URL and hands it to the desktop; an empty target gives an invalid URL, and
 * nothing is opened.
 */
#include "host/qt/QtShell.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace vt58::host::qt {

QUrl QtShell::urlFor(const std::string& target, const std::string& directory)
{
    const QString text = QString::fromStdString(target).trimmed();
    if (text.isEmpty())
        return {};
    const QUrl url(text, QUrl::StrictMode);
    // A one-letter scheme would be a drive letter, not a URL.
    if (url.isValid() && url.scheme().size() > 1)
        return url;
    QString path = QDir::isAbsolutePath(text) || directory.empty()
        ? text
        : QDir(QString::fromStdString(directory)).filePath(text);
    if (!QFileInfo::exists(path) && text.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        return QUrl(QStringLiteral("http://") + text, QUrl::StrictMode);
    // A relative path with no directory given is resolved against the process's working directory.
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
}

void QtShell::open(const std::string& target, const std::string& directory, int)
{
    const QUrl url = urlFor(target, directory);
    if (url.isValid())
        QDesktopServices::openUrl(url);
}

} // namespace vt58::host::qt
