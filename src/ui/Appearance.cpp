#include "ui/Appearance.h"

#include "window/Layout.h"

#include <QApplication>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <iterator>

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

constexpr int iconSizes[] = { 24, 32, 48, 64, 128, 256 };
constexpr int largestIcon = iconSizes[std::size(iconSizes) - 1];

QString iconFile(int size)
{
    return QStringLiteral(":/vt58/icon-%1.png").arg(size);
}

// The icon's pictures are read when a window asks for them (the window system takes its copy
// when a window is first shown) and not kept: held, its six sizes would cost 350 kB for the
// whole run.
class PictureFileIconEngine : public QIconEngine {
public:
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        const int wanted = std::max(size.width(), size.height());
        const auto fits = std::find_if(std::begin(iconSizes), std::end(iconSizes), [&](int s) { return s >= wanted; });
        QPixmap picture = ownPicture(iconFile(fits == std::end(iconSizes) ? largestIcon : *fits));
        // Smaller sizes are drawn from the next larger picture; none is drawn larger than made.
        if (!size.isEmpty() && (picture.width() > size.width() || picture.height() > size.height()))
            picture = picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (mode == QIcon::Normal || mode == QIcon::Active)
            return picture;
        QStyleOption option;
        option.palette = QGuiApplication::palette();
        return QApplication::style()->generatedIconPixmap(mode, picture, &option);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const QPixmap picture = pixmap(rect.size(), mode, state);
        painter->drawPixmap(QRect(rect.topLeft() + QPoint((rect.width() - picture.width()) / 2,
                                      (rect.height() - picture.height()) / 2),
                                picture.size()),
            picture);
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        return size.boundedTo(QSize(largestIcon, largestIcon));
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int s : iconSizes)
            sizes.append(QSize(s, s));
        return sizes;
    }
    QString key() const override
    {
        return QStringLiteral("vt58-picture-files");
    }
    QIconEngine* clone() const override
    {
        return new PictureFileIconEngine;
    }
};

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
    return QIcon(new PictureFileIconEngine);
}

QPixmap splashPicture()
{
    return ownPicture(QStringLiteral(":/vt58/splash.png"));
}

} // namespace vt58::ui
