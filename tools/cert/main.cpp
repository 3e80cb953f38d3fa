// vt58-certificate: draws vt58ctl's calibration certificate, one A4 page, as a PDF.
//
// vt58ctl runs it by its absolute path, with no argument, and hands it the figures on standard
// input: one item a line, its name and fields apart by tabs ("id\t14972", "point\t1\t100.0\t...").
// The PDF goes to standard output; vt58ctl writes it to the file. Nothing it reads is run, opened
// or looked up: the input is data for the page only.

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMap>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace {
constexpr qsizetype MaxInput = 64 * 1024;
// Points of the page: A4 is 595 x 842.
constexpr double Margin = 56;
constexpr double BodyPt = 9.5;
constexpr double SmallPt = 8.5;

struct Point {
    QString channel, reference, asFound, offsetBefore, offsetAfter, asLeft, error, verdict, reason;
};

struct Certificate {
    bool chinese = false;
    QMap<QString, QString> items;
    QList<QPair<QString, QString>> settings;
    QList<Point> points;
};

// The page's words in English and Chinese.
struct Words {
    const char* en;
    const char* zh;
};
const QMap<QString, Words>& words()
{
    static const QMap<QString, Words> w {
        { "title", { "Calibration certificate", "校准证书" } },
        { "subtitle", { "VT58 two-channel thermocouple transmitter", "VT58 双通道热电偶温度变送器" } },
        { "id", { "Module ID", "模块 ID" } },
        { "port", { "Port", "串口" } },
        { "date", { "Date", "日期" } },
        { "operator", { "Operator", "操作员" } },
        { "instrument", { "Reference instrument", "参考仪器" } },
        { "tolerance", { "Tolerance", "允差" } },
        { "settings", { "Module settings before calibration", "校准前模块设置" } },
        { "channel", { "Channel", "通道" } },
        { "reference", { "Reference", "参考值" } },
        { "asFound", { "As found", "校准前读数" } },
        { "offsetBefore", { "Offset before", "原偏移值" } },
        { "offsetAfter", { "Offset after", "新偏移值" } },
        { "asLeft", { "As left", "校准后读数" } },
        { "error", { "Error", "误差" } },
        { "verdict", { "Verdict", "结论" } },
        { "PASS", { "PASS", "合格" } },
        { "FAIL", { "FAIL", "不合格" } },
        { "notes", { "Notes", "说明" } },
        { "overall", { "Result", "总结论" } },
        { "units",
            { "All temperatures in °C; the error is as left minus the reference.",
                "温度单位均为 °C；误差为校准后读数减参考值。" } },
        { "signature", { "Signature", "签名" } },
        { "issued", { "Issued by vt58ctl", "由 vt58ctl 生成" } },
        { "address", { "Station address", "站地址" } },
        { "baud", { "Baud rate", "波特率" } },
        { "parity", { "Parity", "校验" } },
        { "stop", { "Stop bits", "停止位" } },
        { "ch1.type", { "Channel 1 sensor type", "CH1 传感器类型" } },
        { "ch2.type", { "Channel 2 sensor type", "CH2 传感器类型" } },
        { "ch1.offset", { "Channel 1 offset (°C)", "CH1 偏移值 (°C)" } },
        { "ch2.offset", { "Channel 2 offset (°C)", "CH2 偏移值 (°C)" } },
    };
    return w;
}

QString say(const Certificate& c, const QString& key)
{
    const auto it = words().find(key);
    if (it == words().end())
        return key;
    return QString::fromUtf8(c.chinese ? it->zh : it->en);
}

// The figures from the data; an error message when a line is not one of ours.
std::optional<QString> parse(const QByteArray& input, Certificate& c)
{
    const QStringList lines = QString::fromUtf8(input).split('\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList f = line.split('\t');
        const QString& kind = f.front();
        if (kind == "setting" && f.size() == 3) {
            c.settings.append({ f[1], f[2] });
        } else if (kind == "point" && f.size() == 10) {
            c.points.append({ f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9] });
        } else if (f.size() == 2
            && QStringList { "lang", "id", "port", "date", "operator", "instrument", "tolerance", "verdict" }.contains(
                kind)) {
            c.items[kind] = f[1];
        } else {
            return "not a line of certificate data: " + line.left(80);
        }
    }
    c.chinese = c.items.value("lang") == "zh";
    if (!c.items.contains("id") || !c.items.contains("verdict"))
        return QString("the data name no module ID or verdict");
    return std::nullopt;
}

class Page {
public:
    Page(QPainter& p, bool chinese)
        : m_p(p)
        , m_width(p.device()->width())
    {
        // A face that holds the page's script first, the other as the fallback for what it lacks.
        m_families = chinese ? QStringList { "AR PL UMing CN", "DejaVu Sans" }
                             : QStringList { "DejaVu Sans", "AR PL UMing CN" };
    }

    QFont font(double pt, bool bold = false) const
    {
        QFont f;
        f.setFamilies(m_families);
        f.setPointSizeF(pt);
        f.setBold(bold);
        // No ligatures, so that the page's text reads back as it was written ("fi", not one
        // glyph) when it is searched or copied; neither script needs shaping.
        f.setStyleStrategy(QFont::PreferNoShaping);
        return f;
    }

    // A line of text at the left margin (or at x), moving down by its height.
    void text(const QString& s, double pt, bool bold = false, double x = Margin)
    {
        m_p.setFont(font(pt, bold));
        const QFontMetricsF m(m_p.font(), m_p.device());
        m_p.drawText(QPointF(x, m_y + m.ascent()), s);
        m_y += m.lineSpacing();
    }

    // Text wrapped to the page's width.
    void paragraph(const QString& s, double pt)
    {
        m_p.setFont(font(pt));
        const QRectF area(Margin, m_y, m_width - 2 * Margin, 1000);
        const QRectF used = m_p.boundingRect(area, Qt::TextWordWrap, s);
        m_p.drawText(area, Qt::TextWordWrap, s);
        m_y += used.height() + 2;
    }

    // Rows of cells in columns of the given widths (fractions of the text width), the first row
    // bold, ruled above and below.
    void table(const QList<QStringList>& rows, const QList<double>& widths, double pt)
    {
        const double full = m_width - 2 * Margin;
        for (qsizetype r = 0; r < rows.size(); ++r) {
            m_p.setFont(font(pt, r == 0));
            const QFontMetricsF m(m_p.font(), m_p.device());
            const double height = m.lineSpacing() + 4;
            double x = Margin;
            for (qsizetype i = 0; i < rows[r].size() && i < widths.size(); ++i) {
                const double w = widths[i] * full;
                m_p.drawText(QRectF(x + 2, m_y, w - 4, height), Qt::AlignVCenter | Qt::AlignLeft,
                    m.elidedText(rows[r][i], Qt::ElideRight, w - 4));
                x += w;
            }
            if (r == 0 || r + 1 == rows.size())
                m_p.drawLine(QPointF(Margin, m_y + height), QPointF(Margin + full, m_y + height));
            if (r == 0)
                m_p.drawLine(QPointF(Margin, m_y), QPointF(Margin + full, m_y));
            m_y += height;
        }
    }

    void gap(double pt) { m_y += pt; }
    double y() const { return m_y; }
    void moveTo(double y) { m_y = y; }

private:
    QPainter& m_p;
    double m_width;
    double m_y = Margin;
    QStringList m_families;
};

void draw(QPainter& painter, const Certificate& c)
{
    Page page(painter, c.chinese);
    page.text(say(c, "title"), 20, true);
    page.text(say(c, "subtitle"), 11);
    page.gap(12);

    QList<QStringList> facts;
    for (const char* key : { "id", "port", "date", "operator", "instrument" })
        facts.append({ say(c, key), c.items.value(key).isEmpty() ? "-" : c.items.value(key) });
    facts.append({ say(c, "tolerance"), "± " + c.items.value("tolerance") + " °C" });
    facts.prepend({ "", "" });
    page.table(facts, { 0.3, 0.7 }, BodyPt);
    page.gap(12);

    page.text(say(c, "settings"), 11, true);
    page.gap(2);
    QList<QStringList> settings { { "", "" } };
    for (const auto& [name, value] : c.settings)
        settings.append({ say(c, name), value });
    page.table(settings, { 0.3, 0.7 }, BodyPt);
    page.gap(12);

    for (const QString channel : { "1", "2" }) {
        QList<QStringList> rows { { say(c, "reference"), say(c, "asFound"), say(c, "offsetBefore"),
            say(c, "offsetAfter"), say(c, "asLeft"), say(c, "error"), say(c, "verdict") } };
        for (const Point& p : c.points)
            if (p.channel == channel)
                rows.append(
                    { p.reference, p.asFound, p.offsetBefore, p.offsetAfter, p.asLeft, p.error, say(c, p.verdict) });
        if (rows.size() == 1)
            continue;
        page.text(say(c, "channel") + " " + channel, 11, true);
        page.gap(2);
        page.table(rows, { 0.14, 0.13, 0.17, 0.16, 0.13, 0.11, 0.16 }, BodyPt);
        page.gap(10);
    }
    page.paragraph(say(c, "units"), SmallPt);

    QStringList notes;
    for (const Point& p : c.points)
        if (!p.reason.isEmpty())
            notes.append(say(c, "channel") + " " + p.channel + ", " + p.reference + " °C: " + p.reason);
    if (!notes.isEmpty()) {
        page.gap(6);
        page.text(say(c, "notes"), BodyPt, true);
        for (const QString& n : notes)
            page.paragraph(n, SmallPt);
    }
    page.gap(14);
    page.text(say(c, "overall") + ": " + say(c, c.items.value("verdict")), 16, true);

    const double bottom = painter.device()->height() - Margin;
    page.moveTo(bottom - 40);
    page.text(say(c, "signature") + ": ________________________", BodyPt);
    page.gap(6);
    page.text(say(c, "issued") + " " + VT58_VERSION, SmallPt);
}

// Qt's note that it made itself a runtime folder is no news to the user of vt58ctl.
void quietAboutRuntimeFolder(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (message.startsWith("QStandardPaths: XDG_RUNTIME_DIR"))
        return;
    std::fprintf(
        stderr, "vt58-certificate: %s%s\n", type == QtWarningMsg ? "warning: " : "", message.toUtf8().constData());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 1) {
        std::fputs("usage: vt58-certificate < DATA > FILE.pdf (run by vt58ctl calibrate --certificate)\n", stderr);
        return 2;
    }
    QByteArray input;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            std::perror("vt58-certificate: standard input");
            return 1;
        }
        input.append(buf, n);
        if (input.size() > MaxInput) {
            std::fputs("vt58-certificate: more than 64 KiB of data\n", stderr);
            return 2;
        }
    }
    // A page is drawn, never shown: no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietAboutRuntimeFolder);
    QGuiApplication app(argc, argv);
    Certificate c;
    if (const auto error = parse(input, c)) {
        std::fprintf(stderr, "vt58-certificate: %s\n", error->toUtf8().constData());
        return 2;
    }

    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        // One unit a point.
        writer.setResolution(72);
        writer.setTitle(say(c, "title") + " " + c.items.value("id"));
        writer.setCreator("vt58ctl");
        QPainter painter(&writer);
        draw(painter, c);
        painter.end();
    }
    const QByteArray& bytes = pdf.data();
    if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) != std::size_t(bytes.size())
        || std::fflush(stdout) != 0) {
        std::perror("vt58-certificate: standard output");
        return 1;
    }
    return 0;
}
