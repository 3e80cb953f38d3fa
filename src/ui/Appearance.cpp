#include "ui/Appearance.h"

#include "window/Layout.h"

// The pictures live in the static library, whose resource initialiser a linker may drop.
static void initResources()
{
    Q_INIT_RESOURCE(vt58);
}

namespace vt58::ui {

namespace {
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

QIcon appIcon()
{
    initResources();
    QIcon icon;
    for (int size : { 24, 32, 48, 64, 128, 256 })
        icon.addFile(QStringLiteral(":/vt58/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}

QPixmap splashPicture()
{
    initResources();
    return QPixmap(QStringLiteral(":/vt58/splash.png"));
}

} // namespace vt58::ui
