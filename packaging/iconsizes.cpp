// Renders the application icon at one hicolor size from the drawn PNGs, at build time.
//
// Usage: vt58-iconsizes SIZE OUTPUT SOURCE.png...
// The smallest source at least SIZE pixels wide is scaled down to SIZE (a source of that exact
// size is copied as it is); scaling up would only blur the picture, so the build asks for sizes
// up to the largest source only.

#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs("usage: vt58-iconsizes SIZE OUTPUT SOURCE.png...\n", stderr);
        return 2;
    }
    const int size = std::atoi(argv[1]);
    if (size <= 0) {
        std::fprintf(stderr, "vt58-iconsizes: bad size '%s'\n", argv[1]);
        return 2;
    }
    QImage best;
    for (int i = 3; i < argc; ++i) {
        QImage image(QString::fromLocal8Bit(argv[i]));
        if (image.isNull()) {
            std::fprintf(stderr, "vt58-iconsizes: cannot read '%s'\n", argv[i]);
            return 1;
        }
        if (image.width() != image.height()) {
            std::fprintf(stderr, "vt58-iconsizes: '%s' is not square\n", argv[i]);
            return 1;
        }
        if (image.width() >= size && (best.isNull() || image.width() < best.width()))
            best = image;
    }
    if (best.isNull()) {
        std::fprintf(stderr, "vt58-iconsizes: no source of %d pixels or more\n", size);
        return 1;
    }
    if (best.width() != size)
        best = best.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                   .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!best.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "vt58-iconsizes: cannot write '%s'\n", argv[2]);
        return 1;
    }
    return 0;
}
