#include "ui/Appearance.h"

#include "window/Layout.h"

#include <QGuiApplication>
#include <QImageReader>

// The pictures live in the static library, whose resource initialiser a linker may drop.
static void initResources()
{
    Q_INIT_RESOURCE(vt58);
}

namespace vt58::ui {

namespace {
// A picture of the program's own, read as the PNG it is (a reader left to guess asks every
// image format plugin first), and not through the pixmap cache, which would keep the splash
// picture after the splash has gone.
QPixmap ownPicture(const QString& path)
{
    initResources();
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

qint64 appIconKey = 0;

QString windowFace()
{
    return QString::fromUtf8(window::windowFontFace.data(), qsizetype(window::windowFontFace.size()));
}
} // namespace

void installFontSubstitutions()
{
    QFont::insertSubstitutions(windowFace(),
        { QStringLiteral("AR PL UMing CN"), QStringLiteral("Noto Serif CJK SC"), QStringLiteral("WenQuanYi Zen Hei") });
}

QFont songFont(double pointSize, bool bold)
{
    QFont f(windowFace());
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    return f;
}

// Read once and shared by the application and every window: each reading holds its own
// pictures, 350 kB of them.
QIcon appIcon()
{
    QIcon icon = QGuiApplication::windowIcon();
    if (!icon.isNull() && icon.cacheKey() == appIconKey)
        return icon;
    icon = QIcon();
    for (int size : { 24, 32, 48, 64, 128, 256 })
        icon.addPixmap(ownPicture(QStringLiteral(":/vt58/icon-%1.png").arg(size)));
    appIconKey = icon.cacheKey();
    return icon;
}

QPixmap splashPicture()
{
    return ownPicture(QStringLiteral(":/vt58/splash.png"));
}

} // namespace vt58::ui
