// Draws the program's icon and the splash picture: a thermometer and the product name.
// Built and run by scripts/draw-art; the PNG files it writes are kept in src/ui/.

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace {

// A thermometer standing in a box of the given size, its bulb at the bottom.
void thermometer(QPainter& p, const QRectF& box, double level)
{
    // All sizes derive from the box width; the height only stretches the tube. The level runs from
    // 0 to 1 and is not clamped here.
    const double w = box.width();
    const double tubeW = w * 0.36;
    const double bulbR = w * 0.34;
    const QPointF bulbC(box.center().x(), box.bottom() - bulbR);
    // The tube ends at the height of the bulb's centre, so its rounded lower end lies hidden
    // inside the wider bulb.
    const QRectF tube(box.center().x() - tubeW / 2, box.top(), tubeW, box.height() - bulbR);

    QPainterPath glass;
    glass.setFillRule(Qt::WindingFill);
    glass.addRoundedRect(tube, tubeW / 2, tubeW / 2);
    glass.addEllipse(bulbC, bulbR, bulbR);
    // Merges tube and bulb into one outline; otherwise the pen would also draw the edges where
    // they overlap.
    glass = glass.simplified();
    p.setPen(QPen(QColor(40, 50, 70), std::max(1.0, w * 0.06)));
    p.setBrush(QColor(245, 248, 252));
    p.drawPath(glass);

    const double inset = std::max(1.0, w * 0.09);
    // Must stay positive: at icon size 24 the box is 9.6 wide, the tube 3.456 and the inset 1,
    // which leaves 1.456.
    const double colW = tubeW - 2 * inset;
    // Y grows downward, hence 1 - level. In the splash, with level 0.7, this is 110 + 8.1 + 333.2
    // * 0.3, about 218.
    const double top = tube.top() + inset + (tube.height() - 2 * inset) * (1.0 - level);
    QPainterPath mercury;
    mercury.setFillRule(Qt::WindingFill);
    mercury.addRoundedRect(QRectF(box.center().x() - colW / 2, top, colW, bulbC.y() - top), colW / 2, colW / 2);
    mercury.addEllipse(bulbC, bulbR - inset, bulbR - inset);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(214, 38, 38));
    p.drawPath(mercury.simplified());
}

QImage icon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so the background must be cleared before painting.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    thermometer(p, QRectF(s * 0.30, s * 0.04, s * 0.40, s * 0.92), 0.62);
    // Scale marks on the right of the tube.
    p.setPen(QPen(QColor(40, 50, 70), std::max(1.0, s / 24.0)));
    for (int i = 0; i < 4; ++i) {
        // The marks sit at 0.18, 0.31, 0.44 and 0.57 of the height, starting right of the bulb,
        // whose edge is at 0.636.
        const double y = s * (0.18 + 0.13 * i);
        p.drawLine(QPointF(s * 0.68, y), QPointF(s * 0.82, y));
    }
    return img;
}

QImage splash()
{
    QImage img(800, 641, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient sky(0, 0, 0, 641);
    sky.setColorAt(0, QColor(18, 52, 104));
    sky.setColorAt(1, QColor(6, 20, 44));
    // Covers the whole picture, so no separate fill is needed.
    p.fillRect(img.rect(), sky);

    // A faint grid, as on a chart recorder.
    p.setPen(QPen(QColor(255, 255, 255, 22), 1));
    for (int x = 0; x < 800; x += 40)
        p.drawLine(x, 0, x, 641);
    for (int y = 0; y < 641; y += 40)
        p.drawLine(0, y, 800, y);

    // Two temperature traces, one per channel.
    auto trace = [&](QColor c, double base, double amp, double phase) {
        QPainterPath path;
        for (int x = 0; x <= 800; x += 4) {
            // Subtracting moves the curve up the picture: across 800 pixels the last term lifts it
            // by 64. One wave takes about 565 pixels.
            const double y = base - amp * std::sin(x / 90.0 + phase) - x * 0.08;
            if (x == 0)
                path.moveTo(x, y);
            else
                path.lineTo(x, y);
        }
        p.setPen(QPen(c, 3));
        // drawPath also fills with the current brush, which would colour the area between the
        // curve and its chord.
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    };
    // At most this trace rises to 560 - 18 - 64 = 478, below the last text box, which ends at 414.
    trace(QColor(255, 120, 60, 200), 560, 18, 0.0);
    trace(QColor(90, 200, 255, 200), 600, 12, 1.7);

    thermometer(p, QRectF(90, 110, 90, 380), 0.7);
    // thermometer() leaves the painter without a pen, so one must be set before the marks are
    // drawn.
    p.setPen(QPen(QColor(230, 236, 245), 3));
    for (int i = 0; i < 9; ++i) {
        const double y = 130 + i * 34;
        // Even marks are the long ones; the nine run from y 130 to 402, above the bulb.
        p.drawLine(QPointF(190, y), QPointF(i % 2 ? 205 : 215, y));
    }

    QFont title(QStringLiteral("DejaVu Sans"));
    // A size in pixels keeps the text in proportion to the fixed picture, whatever the screen
    // resolution.
    title.setPixelSize(92);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(250, 170, 520, 110), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("VT58"));

    QFont sub(QStringLiteral("DejaVu Sans"));
    sub.setPixelSize(30);
    p.setFont(sub);
    p.setPen(QColor(200, 215, 235));
    p.drawText(QRectF(254, 280, 520, 44), Qt::AlignLeft | Qt::AlignVCenter,
        QStringLiteral("Thermocouple transmitter"));
    p.drawText(QRectF(254, 320, 520, 44), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Modbus RTU · 2 channels"));
    sub.setPixelSize(22);
    // The painter keeps its own copy of the font, so the smaller size takes effect only when set
    // again.
    p.setFont(sub);
    p.setPen(QColor(150, 170, 200));
    p.drawText(QRectF(254, 380, 520, 34), Qt::AlignLeft | Qt::AlignVCenter,
        QStringLiteral("K  J  R  S  T  E  B  N"));
    return img;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt needs the application object before fonts can be used for drawing text.
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    bool ok = true;
    // save() stands before && so that a failed file does not stop the later ones; one failure
    // still makes the exit status 1.
    for (int size : { 24, 32, 48, 64, 128, 256 })
        ok = icon(size).save(dir + QStringLiteral("/icon-%1.png").arg(size)) && ok;
    ok = splash().save(dir + QStringLiteral("/splash.png")) && ok;
    return ok ? 0 : 1;
}
