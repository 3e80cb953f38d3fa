// The windows' language on real widgets, offscreen: Chinese by default whatever the locale,
// English with VT58_LANG=en, Qt's own texts in the same language, and every English text
// measured against its control.

#include "LiveHost.h"
#include "SimProcess.h"
#include "codec/Rtu.h"
#include "device/Registers.h"
#include "host/qt/QtDialogs.h"
#include "host/qt/QtLanguage.h"
#include "ui/Appearance.h"
#include "ui/frmMain.h"
#include "ui/frmSplash.h"
#include "window/ExceptionText.h"
#include "window/Layout.h"
#include "window/Operations.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTranslator>
#include <QtTest>

#include <memory>

using namespace vt58;
using host::qt::Language;
using window::Control;

namespace {

// VT58_LANG as given (unset for a null value), the translators installed as main() does, and
// everything put back at the end.
struct Lang {
    // Sets the environment first and installs afterwards, because requestedLanguage() takes no
    // argument and has to find VT58_LANG already in place. A null value and an empty one are
    // different cases: null removes the variable, "" sets it to nothing.
    explicit Lang(const char* value, const QString& programCatalog = {})
    {
        if (value)
            qputenv("VT58_LANG", value);
        else
            qunsetenv("VT58_LANG");
        installed = host::qt::installTranslations(*qApp, host::qt::requestedLanguage(), programCatalog);
    }
    // The translators are found as children of qApp. Deleting a QTranslator also takes it out of
    // the application, so the next Lang starts with none; aProgramsOwnCatalog counts them and
    // depends on that.
    ~Lang()
    {
        qDeleteAll(qApp->findChildren<QTranslator*>());
        qunsetenv("VT58_LANG");
    }
    // What was really installed, which can differ from what was asked: "en" with a missing program
    // catalog gives Chinese.
    Language installed;
};

// The QApplication's own texts seen through a context menu and a message box.
QStringList menuTexts(QWidget* parent)
{
    QLineEdit field(parent);
    field.setText(QStringLiteral("x"));
    // The caller owns this menu. It is declared after the field and so is destroyed before it.
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList out;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            out << a->text().section(QLatin1Char('\t'), 0, 0);
    return out;
}

// Shows a real message box and returns the text of its OK button, or an empty string if no box was
// found to read.
QString messageBoxButton(const std::string& text)
{
    QString button;
    // Queued before the box is opened, since messageBox() returns only after the box is closed.
    // The timer fires inside the box's own event loop, reads the button and then closes the box.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            button = box->button(QMessageBox::Ok)->text();
            box->accept();
        }
    });
    host::qt::QtDialogs dialogs;
    dialogs.messageBox(text, host::MessageIcon::Information, std::nullopt);
    return button;
}

// True at the first character in either of two ranges: U+3000 to U+9FFF holds CJK punctuation and
// ideographs (确 is U+786E), U+FF00 to U+FFEF the full-width forms. A lone full-width colon,
// U+FF1A, left in an English text therefore counts too.
bool hasChinese(const QString& text)
{
    for (QChar c : text)
        if ((c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF) || (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF))
            return true;
    return false;
}

// Every text that a control shows, with the width it has for it, measured with the control's
// own font; a failure names the control, the text and both widths.
struct Measure {
    // Misfits are collected, not reported at once, so that one run lists them all.
    QStringList failures;
    QStringList chinese;
    // Counts the texts that were not blank, so that the test can tell a good result from a search
    // that found no controls.
    int measured = 0;

    // Checks one text against the room in pixels that the caller worked out. A text exactly as
    // wide as its room fits; a blank one is neither measured nor counted.
    void fits(QWidget* w, const QString& text, int room)
    {
        if (text.trimmed().isEmpty())
            return;
        ++measured;
        if (hasChinese(text))
            chinese << w->objectName() + ": " + text;
        const int needed = w->fontMetrics().horizontalAdvance(text);
        if (needed > room)
            failures << QString("%1: \"%2\" needs %3 px, has %4").arg(w->objectName(), text).arg(needed).arg(room);
    }

    // Works out the room by widget type, asking the widget's own style for the rectangle where
    // there is one to ask for. A widget of another type gets only the tooltip check at the end.
    void control(QWidget* w)
    {
        QStyle* st = w->style();
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            // The widget's initStyleOption() is protected, so the fields that the style needs are
            // filled in by hand, here and for the group box and the combo box below.
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            fits(b, b->text(), st->subElementRect(QStyle::SE_PushButtonContents, &opt, b).width());
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            QStyleOptionGroupBox opt;
            opt.initFrom(g);
            opt.text = g->title();
            opt.lineWidth = 1;
            opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
            opt.textAlignment = g->alignment();
            const QRect label = st->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
            // Up to the group's edge, or to a control that sits on its title row ("Reset").
            int end = g->width();
            // isVisible() is false until the window is shown, so a window must be shown before it
            // is measured; otherwise a control on the title row would not shorten the room.
            for (QWidget* c : g->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (c->isVisible() && c->y() <= label.bottom() && c->x() > label.left())
                    end = std::min(end, c->x());
            // The label rectangle may be wider than the bare title, and that padding is taken off
            // the room. With a group 200 px wide, a label at x 8 that is 64 px wide and a title of
            // 60 px, the room is 200 - 8 - 4 = 188; a control at x 120 on the title row cuts it to
            // 108.
            fits(g, g->title(), end - label.left() - (label.width() - g->fontMetrics().horizontalAdvance(g->title())));
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            fits(l, l->text(), l->contentsRect().width());
        } else if (auto* f = qobject_cast<QLineEdit*>(w)) {
            // The frame and the text's own margins of 2 px on each side.
            fits(f, f->text(), f->width() - 2 * st->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, f) - 4);
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            QStyleOptionComboBox opt;
            opt.initFrom(c);
            // An editable box can have a differently placed edit field, so the style must know
            // which kind it is.
            opt.editable = c->isEditable();
            opt.subControls = QStyle::SC_All;
            const int room = st->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c).width();
            // The current text is measured apart from the entries because an editable box can show
            // a text that is not in its list.
            fits(c, c->currentText(), room);
            for (int i = 0; i < c->count(); ++i)
                fits(c, c->itemText(i), room);
        }
        // A tooltip opens in a window of its own, so only its language matters, not its width.
        if (!w->toolTip().isEmpty() && hasChinese(w->toolTip()))
            chinese << w->objectName() + " tooltip: " + w->toolTip();
    }
};

} // namespace

class TstLanguage : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests, so that the widths are measured with the substituted fonts.
    void initTestCase() { ui::installFontSubstitutions(); }

    void theLanguageAskedFor_data()
    {
        QTest::addColumn<QByteArray>("value");
        // Needed beside the value because constData() of a null QByteArray is not a null pointer:
        // the value alone could not tell unset from empty.
        QTest::addColumn<bool>("set");
        QTest::addColumn<bool>("english");
        QTest::newRow("unset: Chinese") << QByteArray() << false << false;
        QTest::newRow("empty: Chinese") << QByteArray("") << true << false;
        QTest::newRow("zh") << QByteArray("zh") << true << false;
        QTest::newRow("en") << QByteArray("en") << true << true;
        QTest::newRow("another language: Chinese") << QByteArray("de") << true << false;
    }
    void theLanguageAskedFor()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, set);
        QFETCH(bool, english);
        // The desktop's locale is not asked.
        qputenv("LANG", english ? "zh_CN.UTF-8" : "en_US.UTF-8");
        // Both variables name the opposite of the expected language, so a choice that followed the
        // locale would fail in every row.
        qputenv("LC_ALL", english ? "zh_CN.UTF-8" : "en_US.UTF-8");
        Lang lang(set ? value.constData() : nullptr);
        QCOMPARE(lang.installed, english ? Language::English : Language::Chinese);
        QCOMPARE(host::qt::shown("读取所有"), english ? QStringLiteral("Read all") : QStringLiteral("读取所有"));
        qunsetenv("LANG");
        qunsetenv("LC_ALL");
    }

    // A program's own catalog beside the shared one; without it, no half-English window.
    void aProgramsOwnCatalog_data()
    {
        QTest::addColumn<QString>("catalog");
        QTest::addColumn<bool>("english");
        QTest::newRow("the shared catalog as the program's") << QStringLiteral(":/i18n/vt58_en.qm") << true;
        QTest::newRow("a catalog that is missing") << QStringLiteral(":/i18n/missing_en.qm") << false;
    }
    void aProgramsOwnCatalog()
    {
        QFETCH(QString, catalog);
        QFETCH(bool, english);
        Lang lang("en", catalog);
        QCOMPARE(lang.installed, english ? Language::English : Language::Chinese);
        QCOMPARE(host::qt::shown("读取所有"), english ? QStringLiteral("Read all") : QStringLiteral("读取所有"));
        // The exact count shows that a failed English start leaves no English translator behind:
        // one remains, as against two when both catalogs load.
        QCOMPARE(qApp->findChildren<QTranslator*>().size(), english ? 2 : 1);
    }

    // The text boxes' menus and the message boxes' buttons are Qt's: in the window's language.
    void qtsOwnTextsInTheWindowsLanguage_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("ok");
        QTest::newRow("Chinese") << QByteArray("zh") << QStringLiteral("复制(&C)") << QStringLiteral("确定");
        QTest::newRow("English") << QByteArray("en") << QStringLiteral("&Copy") << QStringLiteral("OK");
    }
    void qtsOwnTextsInTheWindowsLanguage()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, copy);
        QFETCH(QString, ok);
        Lang lang(value.constData());
        QWidget top;
        const QStringList menu = menuTexts(&top);
        QVERIFY2(menu.contains(copy), qPrintable(menu.join(" | ")));
        QCOMPARE(messageBoxButton("串口未打开!"), ok);
    }

    // In English every text of both windows is English and fits its control.
    void everyEnglishTextFitsItsControl()
    {
        // Declared first and so destroyed last: the translators stay installed for as long as
        // either window exists.
        Lang lang("en");
        test::PrivateEnv env;
        test::LiveHost host { env };
        ui::frmMain main(host.services, host.sio);
        main.showWindow();
        // A broken thermocouple: the longest text the core writes into a field.
        main.setText(Control::CH1, device::temperatureText(device::SensorErrorValue));
        ui::frmSplash splash(host.services, {});
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));

        Measure m;
        // Only widgets that carry the property are measured; an unset dynamic property reads as an
        // invalid QVariant. This leaves out the inner widgets that Qt creates, such as a combo
        // box's list.
        for (QWidget* w : main.findChildren<QWidget*>())
            if (w->property("vt58Control").isValid())
                m.control(w);
        for (QWidget* w : splash.findChildren<QWidget*>())
            m.control(w);
        // Without this lower bound, a search that matched nothing would pass with both lists
        // empty.
        QVERIFY2(m.measured > 50, qPrintable(QString::number(m.measured)));
        QVERIFY2(m.chinese.isEmpty(), qPrintable(m.chinese.join("\n")));
        QVERIFY2(m.failures.isEmpty(), qPrintable(m.failures.join("\n")));
        QVERIFY2(!hasChinese(main.windowTitle()), qPrintable(main.windowTitle()));
        // Measure skips blank texts, so a caption that was lost would pass above; exact texts on a
        // few controls catch that.
        QCOMPARE(main.findChild<QPushButton*>("Command12")->text(), QStringLiteral("Read all"));
        QCOMPARE(main.findChild<QComboBox*>("Array_type_CH1")->currentText(), QStringLiteral("Choose"));
        // The parity and stop-bit entries are the module's own and stay.
        QCOMPARE(main.findChild<QComboBox*>("usart_PS")->itemText(2), QStringLiteral("EVEN"));
        QCOMPARE(main.findChild<QComboBox*>("Parity")->itemText(1), QStringLiteral("Odd"));
        // The logic still reads and writes its own texts.
        QCOMPARE(main.text(Control::txtMonitor), std::string(window::monitorStartText));
    }

    // The core's other texts as the monitor and the message boxes show them, in both languages.
    void coreTextsAsShown_data()
    {
        QTest::addColumn<QString>("core");
        QTest::addColumn<QString>("english");
        const auto row = [](const char* name, const std::string& core, const char* english) {
            QTest::newRow(name) << QString::fromStdString(core) << QString::fromUtf8(english);
        };
        // The expected text keeps each CR LF, so the translation must not touch the line breaks.
        row("monitor start text", std::string(window::monitorStartText),
            "This software does not support 43000 baud\r\nAuto-detect works with a single device connected\r\n");
        // The exception lines use the codec's English names.
        for (std::uint8_t code : { 1, 2, 3, 4 })
            QTest::addRow("exception %02X", code)
                << QString::fromStdString(window::exceptionText(code))
                << QString("%1 ").arg(code, 2, 10, QChar('0')) + QString::fromStdString(codec::exceptionName(code));
        // Codes without a name of their own are shown as two hex digits, 0x0B as "0B".
        row("exception 0B", window::exceptionText(0x0B), "exception code 0B");
        row("exception FF", window::exceptionText(0xFF), "exception code FF");
        row("port closed", std::string(window::PortClosedMessage), "The serial port is not open!");
        row("choose first", std::string(window::SelectFirstMessage), "Please choose first\r\n");
        row("bad address", window::invalidInputMessage(Control::Slaveaddr),
            "The address must be a number from 0 to 255");
        row("bad station address", window::invalidInputMessage(Control::fhGPRSaddr),
            "The station address must be a number from 0 to 65535");
        row("bad CH1 offset", window::invalidInputMessage(Control::just1),
            "The CH1 offset must be a number from -3276.8 to 3276.7");
        row("bad CH2 offset", window::invalidInputMessage(Control::just2),
            "The CH2 offset must be a number from -3276.8 to 3276.7");
        // Only the leading word changes and the frame's bytes pass through as they are, so a text
        // is translated even when only part of it is known.
        row("a sent frame", "发送: \r\n01 03 00 03 00 01 74 0A", "Sent: \r\n01 03 00 03 00 01 74 0A");
        row("hex text alone", "01 03 04 00 FD 01 09 AA 55", "01 03 04 00 FD 01 09 AA 55");
    }
    void coreTextsAsShown()
    {
        QFETCH(QString, core);
        QFETCH(QString, english);
        const std::string text = core.toStdString();
        {
            // The inner scope ends the Chinese Lang before the English one begins. If they
            // overlapped, the first destructor would delete the translators of both and unset
            // VT58_LANG.
            Lang lang("zh");
            QCOMPARE(host::qt::shown(text), core);
        }
        Lang lang("en");
        QCOMPARE(host::qt::shown(text), english);
    }

    // A detection run, a read and a message box in the English window: what the operator sees
    // is English, what the logic keeps is its own.
    void anEnglishRunReadAndMessage()
    {
        Lang lang("en");
        test::PrivateEnv env;
        // The simulated device listens on COM 1 at 300 baud, which is why the log lines checked
        // below name that port and rate.
        test::SimProcess sim({ "--com", "1", "--baud", "300" }, env.ports());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        test::LiveHost host { env };
        ui::frmMain main(host.services, host.sio);
        main.showWindow();
        // The pane holds what the operator sees, while main.text(Control::txtMonitor) gives the
        // logic's own text; the checks below compare the two sides.
        auto* pane = main.findChild<QPlainTextEdit*>("txtMonitor");
        main.findChild<QPushButton*>("Command1")->click();
        QTRY_VERIFY_WITH_TIMEOUT(pane->toPlainText().contains("Detection finished!"), 15000);
        // Clicked only after the detection has reported its end, so that the run and the read do
        // not compete for the port.
        main.findChild<QPushButton*>("cmdOpenPort")->click();
        main.setText(Control::Slaveaddr, "1");
        main.findChild<QPushButton*>("Command8")->click();
        QTRY_COMPARE_WITH_TIMEOUT(main.text(Control::CH1), std::string("25.3"), 5000);

        const QStringList lines = pane->toPlainText().split('\n');
        // Each entry must match a whole line, trailing space included. The sent frame is a Modbus
        // RTU request: address 01 as typed above, function 03, start register 0x0028 (40), count
        // 1, then the CRC 04 02 with its low byte first.
        for (const char* line :
            { "Test start: COM-1, baud rate = 300", "Answer: ", "Test end: COM-1, baud rate = 300, answered",
                "Detection finished!", "Sent: ", "01 03 00 28 00 01 04 02", "Received: " })
            QVERIFY2(lines.contains(QString::fromUtf8(line)), line);
        QVERIFY2(!hasChinese(pane->toPlainText()), qPrintable(pane->toPlainText()));
        QVERIFY(
            QString::fromStdString(main.text(Control::txtMonitor)).contains("完成检测: COM-1, 波特率 = 300, 通讯正常"));

        // The real message box: its title and text.
        QString title, body;
        // As in messageBoxButton(), the timer is set before the blocking call, and the title and
        // text are copied before accept() closes the box.
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                body = box->text();
                box->accept();
            }
        });
        host::qt::QtDialogs dialogs;
        dialogs.messageBox("未发现串口!", host::MessageIcon::Information, std::string("警告"));
        QCOMPARE(title, QStringLiteral("Warning"));
        QCOMPARE(body, QStringLiteral("No serial port found!"));
    }
};

// With Qt Widgets in use, this macro creates a QApplication before any test runs; Lang needs it,
// as it installs on qApp.
QTEST_MAIN(TstLanguage)
#include "tst_language.moc"
