// The main window on real widgets, offscreen: the layout against a table of its own, the
// keyboard path to the hidden auto-detect button, Chinese glyphs, the monitor pane, and the
// port group on a real pseudo-terminal.

#include "FakeHost.h"
#include "Pty.h"
#include "comm/TermiosSerial.h"
#include "host/qt/QtHost.h"
#include "host/qt/StopSignals.h"
#include "ui/Appearance.h"
#include "ui/frmMain.h"
#include "window/Monitor.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <functional>
#include <utility>
#include <vector>

using namespace vt58;
using window::Control;

namespace {

// One row of the expected layout. The rows are filled by position, so a new field or a changed
// order here has to be carried through every row of the table. Which fields are checked depends on
// the class of the control: entries matter for combo boxes alone, and centred for line edits
// alone.
struct Row {
    // The Qt object name, which is the key Window::find looks the control up by.
    const char* name;
    // Compared as a string with the class name in the widget's meta-object, so a subclass with a
    // Q_OBJECT of its own would not match even though qobject_cast would accept it.
    const char* cls;
    const char* group; // "" for the client area
    // Relative to the parent, as QWidget::geometry() is: a control in a frame counts from the
    // frame's corner, not the window's. CH1 at 7, 21 in Frame3 at 18, 144 therefore stands at 25,
    // 165 in the window.
    int x, y, w, h;
    double pt;
    bool bold;
    // Read according to the class: the label of a button, the title of a group, the content of a
    // line edit, the shown text of an editable list. The monitor pane's text is written with CR LF
    // line ends.
    const char* text;
    // The list's entries in order. ComboPort leaves this empty and is not compared, because its
    // entries are the ports found at run time.
    std::vector<const char*> entries;
    const char* tip;
    bool centred;
    // The state expected just after the window is shown. Only cmdClosePort is off then, as no port
    // is open yet.
    bool enabled;
    bool editable;
};

// Every control of the main window as the design gives it.
const std::vector<Row>& designed()
{
    // Built on the first call and kept for the whole run, so callers may hold the reference. The
    // text is UTF-8 and must go through text() before it is compared with a QString.
    static const std::vector<Row> rows = {
        { "Label5", "QLabel", "", 15, 8, 684, 41, 27.75, true, "VT58 调试软件", {}, "", true, true, false },
        { "Frame1", "QGroupBox", "", 16, 56, 254, 73, 9.0, false, "通迅口", {}, "", false, true, false },
        { "Frame15", "QGroupBox", "", 280, 72, 65, 54, 10.5, false, "地址", {}, "", false, true, false },
        { "Command16", "QPushButton", "", 368, 72, 73, 49, 10.5, false, "进入设置", {}, "", false, true, false },
        { "Frame3", "QGroupBox", "", 18, 144, 209, 117, 10.5, false, "实时温度(℃)", {}, "", false, true, false },
        { "Frame2", "QGroupBox", "", 240, 144, 209, 117, 10.5, false, "偏移值设置", {}, "(-12.8-12.7)", false, true,
            false },
        { "Frame4", "QGroupBox", "", 456, 141, 245, 117, 10.5, false, "传感器类型设置", {}, "(-12.8-12.7)", false, true,
            false },
        { "Frame5", "QGroupBox", "", 18, 264, 209, 57, 10.5, false, "站地址设置", {}, "", false, true, false },
        { "Frame7", "QGroupBox", "", 240, 264, 209, 57, 10.5, false, "波特率", {}, "", false, true, false },
        { "Frame6", "QGroupBox", "", 456, 264, 209, 57, 10.5, false, "模块温度", {}, "", false, true, false },
        { "Frame24", "QGroupBox", "", 16, 328, 209, 57, 10.5, false, "停止位", {}, "", false, true, false },
        { "Frame23", "QGroupBox", "", 240, 328, 209, 59, 10.5, false, "校验", {}, "", false, true, false },
        { "Frame8", "QGroupBox", "", 456, 328, 209, 59, 10.5, false, "ID", {}, "", false, true, false },
        { "Command23", "QPushButton", "", 616, 384, 55, 22, 14.25, false, "CLR", {}, "", false, true, false },
        { "txtMonitor", "QPlainTextEdit", "", 16, 392, 682, 107, 9.0, false,
            "本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n", {}, "", false, true, false },
        { "ComboPort", "QComboBox", "Frame1", 8, 16, 65, 20, 9.0, false, "", {}, "", false, true, false },
        { "Combt", "QComboBox", "Frame1", 80, 16, 81, 22, 10.5, false, "",
            { "300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000", "57600", "115200" },
            "不支持43000", false, true, false },
        { "StopBit", "QComboBox", "Frame1", 168, 16, 81, 22, 10.5, false, "", { "1", "2" }, "不支持1.5位", false, true,
            false },
        { "Parity", "QComboBox", "Frame1", 168, 40, 81, 22, 10.5, false, "", { "None", "Odd", "Even" }, "", false, true,
            false },
        { "cmdClosePort", "QPushButton", "Frame1", 32, 40, 37, 23, 9.0, false, "关闭", {}, "", false, false, false },
        { "cmdOpenPort", "QPushButton", "Frame1", 96, 39, 39, 23, 9.0, false, "打开", {}, "", false, true, false },
        { "Command1", "QPushButton", "Frame1", 272, 15, 97, 49, 14.25, false, "自动查找", {}, "请先关闭串口", false,
            true, false },
        { "Slaveaddr", "QLineEdit", "Frame15", 7, 21, 49, 25, 14.25, false, "0", {}, "需要配置的设备的站地址", true,
            true, false },
        { "CH1", "QLineEdit", "Frame3", 7, 21, 113, 25, 14.25, false, "", {}, "", true, true, false },
        { "Command8", "QPushButton", "Frame3", 135, 21, 57, 25, 14.25, false, "读取", {}, "", false, true, false },
        { "CH2", "QLineEdit", "Frame3", 6, 51, 113, 25, 14.25, false, "", {}, "", true, true, false },
        { "Command9", "QPushButton", "Frame3", 134, 51, 57, 25, 14.25, false, "读取", {}, "", false, true, false },
        { "Command12", "QPushButton", "Frame3", 45, 84, 111, 25, 10.5, false, "读取所有", {}, "", false, true, false },
        { "Command24", "QPushButton", "Frame2", 156, 0, 52, 22, 9.0, false, "Reset", {}, "", false, true, false },
        { "Command3", "QPushButton", "Frame2", 8, 24, 57, 25, 14.25, false, "设置", {}, "", false, true, false },
        { "just1", "QLineEdit", "Frame2", 72, 24, 57, 25, 14.25, false, "0", {}, "设置范围为(-12.8~12.7)", true, true,
            false },
        { "Command2", "QPushButton", "Frame2", 144, 24, 57, 25, 14.25, false, "读取", {}, "", false, true, false },
        { "Command13", "QPushButton", "Frame2", 9, 54, 57, 25, 14.25, false, "设置", {}, "", false, true, false },
        { "just2", "QLineEdit", "Frame2", 73, 54, 57, 25, 14.25, false, "0", {}, "设置范围为(-12.8~12.7)", true, true,
            false },
        { "Command14", "QPushButton", "Frame2", 145, 54, 57, 25, 14.25, false, "读取", {}, "", false, true, false },
        { "Command19", "QPushButton", "Frame2", 9, 84, 90, 25, 10.5, false, "设置所有", {}, "", false, true, false },
        { "Command22", "QPushButton", "Frame2", 108, 84, 93, 25, 10.5, false, "读取所有", {}, "", false, true, false },
        { "Command10", "QPushButton", "Frame4", 183, 0, 52, 22, 9.0, false, "Reset", {}, "", false, true, false },
        { "Command26", "QPushButton", "Frame4", 9, 24, 49, 25, 14.25, false, "设置", {}, "", false, true, false },
        { "Array_type_CH1", "QComboBox", "Frame4", 66, 24, 81, 22, 10.5, false, "请选择",
            { "K", "J", "R", "S", "T", "E", "B", "N" }, "", false, true, true },
        { "Command27", "QPushButton", "Frame4", 153, 24, 82, 25, 14.25, false, "读取CH1", {}, "", false, true, false },
        { "Command41", "QPushButton", "Frame4", 9, 57, 49, 25, 14.25, false, "设置", {}, "", false, true, false },
        { "Array_type_CH2", "QComboBox", "Frame4", 65, 57, 81, 22, 10.5, false, "请选择",
            { "K", "J", "R", "S", "T", "E", "B", "N" }, "", false, true, true },
        { "Command40", "QPushButton", "Frame4", 153, 57, 82, 25, 14.25, false, "读取CH2", {}, "", false, true, false },
        { "Command15", "QPushButton", "Frame4", 9, 84, 90, 25, 10.5, false, "设置所有", {}, "", false, true, false },
        { "Command11", "QPushButton", "Frame4", 108, 84, 93, 25, 10.5, false, "读取所有", {}, "", false, true, false },
        { "Command21", "QPushButton", "Frame5", 8, 24, 57, 25, 14.25, false, "设置", {}, "", false, true, false },
        { "fhGPRSaddr", "QLineEdit", "Frame5", 72, 24, 57, 25, 14.25, false, "1", {}, "", true, true, false },
        { "Command20", "QPushButton", "Frame5", 144, 24, 57, 25, 14.25, false, "读取", {}, "", false, true, false },
        { "Command6", "QPushButton", "Frame7", 8, 24, 49, 25, 14.25, false, "设置", {}, "", false, true, false },
        { "bt", "QComboBox", "Frame7", 64, 24, 81, 22, 10.5, false, "",
            { "300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000", "57600", "115200" },
            "不支持43000", false, true, false },
        { "Command7", "QPushButton", "Frame7", 152, 24, 49, 25, 14.25, false, "读取", {}, "", false, true, false },
        { "NtcTemp", "QLineEdit", "Frame6", 16, 24, 113, 25, 14.25, false, "1", {}, "", true, true, false },
        { "Command25", "QPushButton", "Frame6", 144, 24, 57, 25, 14.25, false, "读取", {}, "", false, true, false },
        { "Command64", "QPushButton", "Frame24", 8, 24, 49, 25, 14.25, false, "设置", {}, "", false, true, false },
        { "usart_stop", "QComboBox", "Frame24", 64, 24, 81, 22, 10.5, false, "", { "1.0", "1.5", "2.0" },
            "PC端不支持1.5，可使用2.0停止位测试", false, true, false },
        { "Command65", "QPushButton", "Frame24", 152, 24, 49, 25, 14.25, false, "读取", {}, "", false, true, false },
        { "Command60", "QPushButton", "Frame23", 8, 24, 49, 25, 14.25, false, "设置", {}, "", false, true, false },
        { "usart_PS", "QComboBox", "Frame23", 64, 24, 81, 22, 10.5, false, "", { "NONE", "ODD", "EVEN" },
            "可设置为物理量或AD值显示", false, true, false },
        { "Command55", "QPushButton", "Frame23", 152, 24, 49, 25, 14.25, false, "读取", {}, "", false, true, false },
        { "random_ID", "QLineEdit", "Frame8", 7, 21, 113, 25, 14.25, false, "", {}, "硬件随机编号", true, true, false },
        { "Command36", "QPushButton", "Frame8", 135, 21, 57, 25, 14.25, false, "读取", {}, "", false, true, false },
    };
    return rows;
}

// The Qt host with a private configuration directory and port map, message boxes recorded
// rather than shown, and the shell recorded rather than asked.
struct Host {
    // The body runs after the members are built, so the directory already exists when its path is
    // taken. The variable belongs to the whole process: it stays set after this Host is gone,
    // until the next Host replaces it.
    Host() { qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit()); }
    // Removed from the disk with its content when the Host is destroyed, so settings written by
    // one test do not reach the next.
    QTemporaryDir config;
    test::PrivatePortMap ports;
    host::qt::QtHost qt;
    test::FakeDialogs dialogs;
    test::FakeShell shell;
    // Declared last because members are initialised in the order of declaration, and this one is
    // put together from those above it.
    host::Services services { qt.clock, qt.pump, qt.timers, dialogs, qt.settings, shell, "vt58-tool" };
};

// Everything one test needs for a window of its own. The order of members matters: form comes
// last, so it is destroyed first, while the serial layer and the host services it was built on
// still exist.
struct Window {
    // Done in the body, when the host and its private port map are complete, so that the map is
    // read from the environment that host has set up.
    Window() { sio.emplace(comm::PortMap::fromEnvironment()); }
    Host host;
    test::Pty pty1;
    test::Pty pty3;
    // Optional so that a test can make it again with emplace() after linking ports. That destroys
    // the previous object, so it has to happen before a form is built on it.
    std::optional<comm::TermiosSerial> sio;
    std::unique_ptr<ui::frmMain> form;
    // Call this after the ports are linked and sio has been made again: the form receives the
    // serial layer that exists at this moment, and the port list is filled from it.
    void open()
    {
        form = std::make_unique<ui::frmMain>(host.services, *sio);
        form->showWindow();
    }
    // COM3 linked to a pseudo-terminal, the serial layer made again so that it sees the link,
    // the window shown, 9600 chosen and "打开" pressed: true when the port is open.
    bool openCom3At9600()
    {
        if (!host.ports.link(3, pty3.slavePath()))
            return false;
        sio.emplace(comm::PortMap::fromEnvironment());
        open();
        // Position 5 in the list is "9600": 300, 600, 1200, 2400 and 4800 take positions 0 to 4.
        find<QComboBox>("Combt")->setCurrentIndex(5);
        // No port is chosen here. COM3 is the only one linked by this helper, and the port list
        // starts on its first entry.
        QTest::mouseClick(find<QPushButton>("cmdOpenPort"), Qt::LeftButton);
        // Asks the serial layer rather than the buttons, so the answer does not depend on how the
        // window shows its state.
        return sio->isOpen(3);
    }
    // Searches the form and all its descendants. The result is null when no widget has that name
    // or when it is not a T, and most callers use it without a check, so a wrong name ends the run
    // rather than failing one comparison.
    template <typename T> T* find(const char* name) const { return form->findChild<T*>(QString::fromLatin1(name)); }
};

// For the Chinese strings of this file, which are UTF-8; fromLatin1 is enough only for object and
// class names.
QString text(const char* s)
{
    return QString::fromUtf8(s);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. Each test that needs a window
// builds its own, so control states and ports do not carry over, but the clipboard, the
// environment and the font substitutions belong to the process and are shared.
class TstMainWindow : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test, because fonts are resolved by name when they are used, and
    // chineseTextsHaveGlyphs() asks for one without opening a window.
    void initTestCase() { ui::installFontSubstitutions(); }

    void everyControlAtItsPlace()
    {
        Window w;
        w.open();
        // The loop below only visits the rows of the table, so a control without a row would go
        // unnoticed. This comparison ties the number of rows to the program's own count.
        QCOMPARE(int(designed().size()), window::controlCount);
        for (const Row& r : designed()) {
            const QString where = QString::fromLatin1(r.name);
            QWidget* c = w.find<QWidget>(r.name);
            QVERIFY2(c, qPrintable(where));
            QVERIFY2(QString::fromLatin1(c->metaObject()->className()) == QLatin1String(r.cls), qPrintable(where));
            const QString parent = c->parentWidget()->objectName();
            // A row with an empty group belongs directly to the form, whose object name is
            // "frmMain".
            QCOMPARE(parent, QString::fromLatin1(r.group[0] ? r.group : "frmMain"));
            QCOMPARE(c->geometry(), QRect(r.x, r.y, r.w, r.h));
            // Point sizes are doubles, so they are compared with a relative tolerance. This needs
            // values other than zero, which holds for every row.
            QVERIFY2(qFuzzyCompare(c->font().pointSizeF(), r.pt), qPrintable(where));
            QVERIFY2(c->font().bold() == r.bold, qPrintable(where));
            QCOMPARE(c->toolTip(), text(r.tip));
            // True for Command1 as well, although it lies outside its frame: isVisible() tells
            // whether a widget is shown, not whether any of it can be seen.
            QVERIFY2(c->isVisible(), qPrintable(where));
            // qobject_cast gives null for any other class, so of this chain only the branch that
            // fits the control runs.
            if (auto* b = qobject_cast<QPushButton*>(c))
                QCOMPARE(b->text(), text(r.text));
            if (auto* g = qobject_cast<QGroupBox*>(c))
                QCOMPARE(g->title(), text(r.text));
            if (auto* l = qobject_cast<QLabel*>(c))
                QCOMPARE(l->text(), text(r.text));
            if (auto* f = qobject_cast<QLineEdit*>(c)) {
                QCOMPARE(f->text(), text(r.text));
                QCOMPARE(f->alignment().testFlag(Qt::AlignHCenter), r.centred);
            }
            if (auto* list = qobject_cast<QComboBox*>(c)) {
                QCOMPARE(list->isEditable(), r.editable);
                // The std::string on one side makes this a comparison of characters; two const
                // char pointers would be compared by address.
                if (r.name != std::string("ComboPort")) {
                    QStringList entries;
                    for (const char* e : r.entries)
                        entries << text(e);
                    QStringList live;
                    for (int i = 0; i < list->count(); ++i)
                        live << list->itemText(i);
                    // Compared as whole lists, so a missing, extra or misplaced entry fails. The
                    // order matters because the code works with positions in these lists.
                    QCOMPARE(live, entries);
                }
                // Holds for the two sensor type lists, which start on "请选择". That text is none of
                // their entries, so only an editable list can show it.
                if (r.editable)
                    QCOMPARE(list->currentText(), text(r.text));
            }
            if (auto* pane = qobject_cast<QPlainTextEdit*>(c)) {
                QVERIFY(!pane->isReadOnly());
                QCOMPARE(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
                // Asked of the form, not the pane: the form's text has CR LF line ends, while
                // QPlainTextEdit::toPlainText() gives a bare LF.
                QCOMPARE(w.form->text(Control::txtMonitor), std::string(r.text));
            }
            const bool afterLoad = r.name == std::string("Command1") ? true : r.enabled;
            QVERIFY2(c->isEnabled() == afterLoad, qPrintable(where));
        }
        QCOMPARE(w.find<QLabel>("Label5")->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QVERIFY(w.find<QLabel>("Label5")->alignment().testFlag(Qt::AlignHCenter));
    }

    void listsStartAsDesigned()
    {
        Window w;
        // COM3 is linked before COM1, yet the list is expected to show COM1 first, so its order
        // cannot come from the order of linking.
        QVERIFY(w.host.ports.link(3, w.pty3.slavePath()));
        QVERIFY(w.host.ports.link(1, w.pty1.slavePath()));
        // The serial layer made by Window's constructor dates from before the two links, so it is
        // made again before the form is built.
        w.sio.emplace(comm::PortMap::fromEnvironment());
        w.open();
        // Position -1 means that nothing is selected. These lists hold values of the device, which
        // are unknown until they are read or chosen.
        for (const char* name : { "bt", "usart_stop", "usart_PS", "Array_type_CH1", "Array_type_CH2" })
            QCOMPARE(w.find<QComboBox>(name)->currentIndex(), -1);
        QCOMPARE(w.find<QComboBox>("StopBit")->currentText(), QStringLiteral("1"));
        QCOMPARE(w.find<QComboBox>("Parity")->currentText(), QStringLiteral("None"));
        QCOMPARE(w.find<QComboBox>("Combt")->currentText(), QStringLiteral("300"));
        auto* ports = w.find<QComboBox>("ComboPort");
        QCOMPARE(ports->count(), 2);
        QCOMPARE(ports->itemText(0), QStringLiteral("COM1"));
        QCOMPARE(ports->itemText(1), QStringLiteral("COM3"));
        QCOMPARE(ports->currentIndex(), 0);
        // With ports in the map there is no message at start. theWindowItself() covers the
        // opposite case, an empty map and one warning.
        QVERIFY(w.host.dialogs.shown.empty());
    }

    void theWindowItself()
    {
        Window w;
        w.open();
        ui::frmMain& f = *w.form;
        QCOMPARE(f.size(), QSize(709, 513));
        // Equal minimum and maximum sizes are what keeps the operator from resizing the window;
        // the layout is at fixed positions and would not follow.
        QCOMPARE(f.minimumSize(), f.maximumSize());
        QCOMPARE(f.windowTitle(), QStringLiteral("VT58 调试软件 https://www.zemtrel.example/ V1.2"));
        QVERIFY(!f.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!f.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(f.windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(f.windowIcon().availableSizes().contains(QSize(24, 24)));
        // The available geometry leaves out panels and docks. The one pixel allowed below covers
        // the rounding when odd and even sizes are halved in whole numbers.
        const QPoint centre = f.screen()->availableGeometry().center();
        QVERIFY(qAbs(f.geometry().center().x() - centre.x()) <= 1);
        QVERIFY(qAbs(f.geometry().center().y() - centre.y()) <= 1);
        // No port in the private map: the warning, and an empty list.
        QCOMPARE(w.host.dialogs.shown.size(), std::size_t(1));
        QCOMPARE(w.host.dialogs.shown[0].text, std::string("未发现串口!"));
        QCOMPARE(w.find<QComboBox>("ComboPort")->count(), 0);
    }

    // The window's icon offers every size of the program's pictures and keeps none of them:
    // each is read when the window system asks for it.
    void theIconHoldsNoPictures()
    {
        Window w;
        w.open();
        const QIcon icon = w.form->windowIcon();
        QCOMPARE(icon.availableSizes(),
            QList<QSize>({ { 24, 24 }, { 32, 32 }, { 48, 48 }, { 64, 64 }, { 128, 128 }, { 256, 256 } }));
        // 24 and 256 are sizes the icon offers. 40 lies between the offered 32 and 48, and 16 is
        // below the smallest, so these two have to be scaled to come out at exactly the size asked
        // for.
        for (const QSize size : { QSize(24, 24), QSize(256, 256), QSize(40, 40), QSize(16, 16) }) {
            const QPixmap first = icon.pixmap(size), again = icon.pixmap(size);
            QCOMPARE(first.size(), size);
            // A pixmap of the right size could still be blank; a centre pixel that is not fully
            // transparent shows that a picture was drawn.
            QVERIFY(first.toImage().pixelColor(size.width() / 2, size.height() / 2).alpha() > 0);
            // Copies of one pixmap share its cache key. Two different keys for the same request
            // mean that the second picture was made afresh and not taken from a store.
            QVERIFY(first.cacheKey() != again.cacheKey());
        }
        // Above the largest size nothing is enlarged: a request for 512 gives the 256 picture.
        QCOMPARE(icon.pixmap(QSize(512, 512)).size(), QSize(256, 256));
        QVERIFY(!icon.pixmap(QSize(32, 32), QIcon::Disabled).isNull());
    }

    void chineseTextsHaveGlyphs()
    {
        const QFont f = ui::songFont(10.5);
        // QFontInfo names the font the system really resolved, whereas QFont::family() would only
        // repeat the name that was asked for.
        const QString family = QFontInfo(f).family();
        QVERIFY2(QStringList({ "AR PL UMing CN", "Noto Serif CJK SC", "WenQuanYi Zen Hei" }).contains(family),
            qPrintable(family));
        const QFontMetrics m(f);
        // One QChar per character is enough, since each of these characters fits in a single
        // UTF-16 unit.
        for (QChar ch : QStringLiteral(
                 "通迅口打开关闭自动查找实时温度℃偏移值设置传感器类型站地址波特率模块停止位校验读取所有请选择"))
            QVERIFY2(m.inFont(ch), qPrintable(QString(ch)));
    }

    void hiddenAutoDetectIsNeverDrawn()
    {
        Window w;
        w.open();
        // Before the window is exposed an empty visible region would prove nothing, as nothing has
        // been drawn yet.
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        auto* frame = w.find<QGroupBox>("Frame1");
        auto* detect = w.find<QPushButton>("Command1");
        QVERIFY(detect->isVisible());
        // Frame1 is 254 wide and Command1 starts at x 272, so the two rectangles do not meet.
        QVERIFY(!frame->rect().intersects(detect->geometry()));
        // A child widget is clipped to its parent, so nothing of the button is drawn. It remains
        // shown and enabled, which is why the keyboard can still reach it.
        QVERIFY(detect->visibleRegion().isEmpty());
    }

    // From every control that takes the focus, Tab (or Shift+Tab) reaches the hidden
    // auto-detect button within one round of the window's controls, and Space starts a run.
    void tabReachesAutoDetectFromEveryControl_data()
    {
        // Qt Test calls the function of the same name without "_data" once for each row added
        // here, and QFETCH reads the column there.
        QTest::addColumn<bool>("backwards");
        QTest::newRow("Tab") << false;
        QTest::newRow("Shift+Tab") << true;
    }
    void tabReachesAutoDetectFromEveryControl()
    {
        QFETCH(bool, backwards);
        QStringList starts;
        {
            // A window used only to collect the names, closed before the real runs. Names are kept
            // and not pointers, because every run below has new widgets.
            Window w;
            w.open();
            // The vt58Control property marks the program's own controls. It keeps out inner
            // widgets of Qt, such as the line edit of an editable list, which are found by
            // findChildren too.
            for (QWidget* c : w.form->findChildren<QWidget*>())
                if (c->isEnabled() && (c->focusPolicy() & Qt::TabFocus) && !c->focusProxy()
                    && c->property("vt58Control").isValid())
                    starts << c->objectName();
        }
        // With an empty list of starts the loop below would not run and the test would pass
        // without checking anything, so three known controls have to be among them.
        QVERIFY2(starts.contains("txtMonitor") && starts.contains("Slaveaddr") && starts.contains("Command36"),
            qPrintable(starts.join(' ')));
        for (const QString& name : starts) {
            // A new window for each start, because the Space at the end begins a run and changes
            // the state of the controls.
            Window w;
            w.open();
            QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
            w.form->activateWindow();
            auto* detect = w.find<QPushButton>("Command1");
            auto* pane = w.find<QPlainTextEdit>("txtMonitor");
            // On the way round Tab may pass through the pane. The text is compared afterwards, to
            // show that the key moved the focus and was not typed in.
            const QString paneText = pane->toPlainText();
            w.form->findChild<QWidget*>(name)->setFocus(Qt::OtherFocusReason);
            // The loop sends its keys to the focus widget, so there has to be one before it
            // begins.
            QVERIFY2(QApplication::focusWidget(), qPrintable(name));
            int presses = 0;
            // The limit ends the loop when the focus circles without meeting the button. With N
            // starts it stops after N + 1 presses at the latest, and the check for at most N then
            // fails. A start on the button itself needs no press.
            while (QApplication::focusWidget() != detect && presses <= starts.size()) {
                QTest::keyClick(
                    QApplication::focusWidget(), Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
                ++presses;
            }
            QVERIFY2(QApplication::focusWidget() == detect, qPrintable(name));
            QVERIFY2(presses <= starts.size(), qPrintable(name));
            QCOMPARE(pane->toPlainText(), paneText);
            QTest::keyClick(detect, Qt::Key_Space);
            // The run has begun: the button is off until it ends.
            QVERIFY2(!detect->isEnabled(), qPrintable(name));
        }
    }

    // Tab leaves the pane, and the pane is still a text pane for the operator: typing,
    // selecting, copying and scrolling.
    void theMonitorPaneIsNoTrapForTheKeyboard()
    {
        Window w;
        w.open();
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        w.form->activateWindow();
        auto* pane = w.find<QPlainTextEdit>("txtMonitor");
        // Far more lines than a pane 107 pixels high can show, so the scroll bar has a range for
        // the checks further down.
        for (int i = 0; i < 40; ++i)
            window::AppendMonitor(*w.form, "line " + std::to_string(i));
        pane->setFocus(Qt::MouseFocusReason);
        const std::string before = w.form->text(Control::txtMonitor);
        QTest::keyClick(pane, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != pane);
        pane->setFocus(Qt::MouseFocusReason);
        // Going back is sent as Key_Backtab here, the key Qt reports for a real Shift+Tab; the
        // test above sends Key_Tab with Shift, which QWidget handles in the same way.
        QTest::keyClick(pane, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(QApplication::focusWidget() != pane);
        QCOMPARE(w.form->text(Control::txtMonitor), before);
        QVERIFY(!pane->toPlainText().contains(QLatin1Char('\t')));

        pane->setFocus(Qt::MouseFocusReason);
        auto* bar = pane->verticalScrollBar();
        // Appending leaves the view at the last line, so the jump to the top that follows is a
        // real movement.
        QCOMPARE(bar->value(), bar->maximum());
        QTest::keyClick(pane, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(bar->value(), 0);
        // From the start of the text, Shift+End selects up to the end of the first line without
        // its line break, which is why the expected text has none.
        QTest::keyClick(pane, Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(pane->textCursor().selectedText(), QStringLiteral("本软件不支持43000波特率"));
        QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("本软件不支持43000波特率"));
        QTest::keyClick(pane, Qt::Key_PageDown);
        QVERIFY(bar->value() > 0);
        // Ctrl+End drops the selection and puts the cursor behind the last character. Without it
        // the typed text would land where PageDown left the cursor, and the comparison with before
        // + "x y" would fail.
        QTest::keyClick(pane, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(pane, QStringLiteral("x y"));
        QCOMPARE(w.form->text(Control::txtMonitor), before + "x y");
    }

    void closingInsideADetectionStepFinishesTheReleaseLater()
    {
        // The pump runs the close the first time a detection step processes pending events.
        struct ClosingPump : host::EventPump {
            host::EventPump& inner;
            std::function<void()> once;
            explicit ClosingPump(host::EventPump& p)
                : inner(p)
            {
            }
            void processEvents() override
            {
                // once is emptied before the call. Closing the form may process events again and
                // come back here, and the stored function must not run a second time. Later calls
                // find it empty and go straight to the inner pump.
                if (auto fn = std::exchange(once, nullptr))
                    fn();
                inner.processEvents();
            }
        };
        Window w;
        QVERIFY(w.host.ports.link(1, w.pty1.slavePath()));
        w.sio.emplace(comm::PortMap::fromEnvironment());
        ClosingPump pump(w.host.qt.pump);
        // The same services as in Host, apart from the pump.
        host::Services services { w.host.qt.clock, pump, w.host.qt.timers, w.host.dialogs, w.host.qt.settings,
            w.host.shell, "vt58-tool" };
        // Built by hand, since Window::open() would pass the host's own services and with them the
        // ordinary pump.
        w.form = std::make_unique<ui::frmMain>(services, *w.sio);
        w.form->showWindow();
        // Starts as true so that only a close that really ran inside the step, before the release,
        // can make it false.
        bool releasedAtClose = true;
        pump.once = [&] {
            w.form->close();
            // Read directly after close(), while the detection step that called the pump is still
            // on the stack.
            releasedAtClose = w.form->logic().released();
        };
        QTest::mouseClick(w.find<QPushButton>("Command1"), Qt::LeftButton);
        // Runs the event loop until the stored function has been taken, so the test does not
        // depend on whether the click itself or a later timer reaches the pump.
        QTRY_VERIFY(!pump.once);
        QVERIFY(!releasedAtClose);
        QVERIFY(!w.form->isVisible());
        // The release comes only once the interrupted step has returned, so it is waited for. The
        // port and the timer are looked at after that, when both have to be off.
        QTRY_VERIFY(w.form->logic().released());
        QVERIFY(!w.sio->isOpen(1));
        QVERIFY(!w.form->Timer1().enabled());
    }

    void monitorPaneKeepsWhatWasAppended()
    {
        Window w;
        w.open();
        auto* pane = w.find<QPlainTextEdit>("txtMonitor");
        const std::string start = w.form->text(Control::txtMonitor);
        window::AppendMonitor(*w.form, "发送: ");
        window::AppendMonitor(*w.form, "01 03 00 03 00 01 74 0A\r\nmore");
        // Each append adds one CR LF of its own and leaves line ends inside the text alone: "发送: "
        // becomes a line, and the second call gives two.
        QCOMPARE(w.form->text(Control::txtMonitor), start + "发送: \r\n01 03 00 03 00 01 74 0A\r\nmore\r\n");
        QCOMPARE(pane->toPlainText(),
            QStringLiteral(
                "本软件不支持43000波特率\n自动查找功能只能接一个设备\n发送: \n01 03 00 03 00 01 74 0A\nmore\n"));
        // characterCount() includes the paragraph end that every document has, so the last cursor
        // position is one less: an empty document counts 1 and its cursor stands at 0.
        QCOMPARE(pane->textCursor().position(), pane->document()->characterCount() - 1);

        for (int i = 0; i < 50; ++i)
            window::AppendMonitor(*w.form, "line " + std::to_string(i));
        QCOMPARE(pane->verticalScrollBar()->value(), pane->verticalScrollBar()->maximum());

        QTest::mouseClick(w.find<QPushButton>("Command23"), Qt::LeftButton);
        window::AppendMonitor(*w.form, "X");
        // The expected text begins with a space because CLR leaves a single space in the pane, and
        // appending goes on behind it.
        QCOMPARE(w.form->text(Control::txtMonitor), std::string(" X\r\n"));

        // The operator may type into the pane; the text keeps its CR LF line ends.
        pane->setFocus();
        // No cursor movement is needed first: after an append the cursor stands at the end, so
        // "ab" follows the last line break.
        QTest::keyClicks(pane, QStringLiteral("ab"));
        QTest::keyClick(pane, Qt::Key_Return);
        QCOMPARE(w.form->text(Control::txtMonitor), std::string(" X\r\nab\r\n"));
    }

    void listsBehaveAsTheLogicExpects()
    {
        Window w;
        w.open();
        auto* bt = w.find<QComboBox>("bt");
        // Position 8 is "43000", which the lists' tool tip calls unsupported. Selecting it sends
        // the list back to position 5, "9600".
        bt->setCurrentIndex(8);
        QCOMPARE(bt->currentIndex(), 5);
        // The rule also runs when the focus leaves the list.
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        w.form->activateWindow();
        bt->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), bt);
        {
            // With the signals of the list blocked, the rule does not run on the change and
            // position 8 stays. Only the loss of focus below can then correct it.
            const QSignalBlocker quiet(bt);
            bt->setCurrentIndex(8);
        }
        QTest::keyClick(bt, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != bt);
        QCOMPARE(bt->currentIndex(), 5);
        QTest::mouseClick(w.find<QPushButton>("Command10"), Qt::LeftButton);
        QCOMPARE(w.find<QComboBox>("Array_type_CH1")->currentText(), QStringLiteral("K"));
        QCOMPARE(w.find<QComboBox>("Array_type_CH2")->currentText(), QStringLiteral("K"));

        // Typed text that is not an entry leaves no position; Reset puts "K" back.
        auto* ch1 = w.find<QComboBox>("Array_type_CH1");
        // With the whole text selected, the key replaces "K"; otherwise the list would read "KQ".
        ch1->lineEdit()->selectAll();
        QTest::keyClicks(ch1->lineEdit(), QStringLiteral("Q"));
        // Asked of the form and not of the list: a QComboBox can keep its old currentIndex() while
        // other text is being typed into it.
        QCOMPARE(w.form->selected(Control::Array_type_CH1), -1);
        QCOMPARE(w.form->text(Control::Array_type_CH1), std::string("Q"));
        QTest::mouseClick(w.find<QPushButton>("Command10"), Qt::LeftButton);
        QCOMPARE(ch1->currentText(), QStringLiteral("K"));
        QCOMPARE(w.form->selected(Control::Array_type_CH1), 0);

        // Only just1 is changed, as just2 already holds "0". The Reset of this frame has to bring
        // the first back and leave the second at the same value.
        w.find<QLineEdit>("just1")->setText(QStringLiteral("2.5"));
        QTest::mouseClick(w.find<QPushButton>("Command24"), Qt::LeftButton);
        QCOMPARE(w.find<QLineEdit>("just1")->text(), QStringLiteral("0"));
        QCOMPARE(w.find<QLineEdit>("just2")->text(), QStringLiteral("0"));
    }

    void openAndCloseARealPort()
    {
        Window w;
        QVERIFY(w.openCom3At9600());
        // While the port is open its name cannot be changed, and neither opening nor auto-detect
        // can be started; closing is the one action left of these.
        QVERIFY(!w.find<QComboBox>("ComboPort")->isEnabled());
        QVERIFY(!w.find<QPushButton>("cmdOpenPort")->isEnabled());
        QVERIFY(w.find<QPushButton>("cmdClosePort")->isEnabled());
        QVERIFY(!w.find<QPushButton>("Command1")->isEnabled());
        QTest::mouseClick(w.find<QPushButton>("cmdClosePort"), Qt::LeftButton);
        QVERIFY(!w.sio->isOpen(3));
        QVERIFY(w.find<QPushButton>("Command1")->isEnabled());

        // Closing the window with the port open gives the port back.
        QTest::mouseClick(w.find<QPushButton>("cmdOpenPort"), Qt::LeftButton);
        QVERIFY(w.sio->isOpen(3));
        // QWidget::close() returns true only if the close event was accepted, so an open port must
        // not keep the window from closing.
        QVERIFY(w.form->close());
        QVERIFY(!w.sio->isOpen(3));
        QVERIFY(w.form->logic().released());
        // Besides the open descriptor, the lock on the port has to be gone, or the port would
        // still look taken.
        QVERIFY(!w.sio->lockFile(3));
    }

    // Asked to stop (SIGTERM, as a session's end or a kill does), the program closes its
    // windows as the operator would, and the port it holds is given back.
    void aStopSignalGivesThePortBack()
    {
        Window w;
        QVERIFY(w.openCom3At9600());
        // Has to come before the signal is raised: SIGTERM with its default action would end the
        // whole test process. It also comes before the StopSignals object that is to receive the
        // signal.
        host::qt::StopSignals::blockInThisProcess();
        host::qt::StopSignals stop;
        // A zero timer fires only when an event loop runs, so the signal arrives inside exec()
        // below and not before it.
        QTimer::singleShot(0, [] { ::raise(SIGTERM); });
        // Returns once the window has been closed in answer to the signal; 0 is the code of an
        // ordinary quit. If the signal were not handled, this call would not come back.
        QCOMPARE(QApplication::exec(), 0);
        QCOMPARE(stop.received(), SIGTERM);
        QVERIFY(!w.sio->isOpen(3));
        QVERIFY(!w.sio->lockFile(3));
        QVERIFY(w.form->logic().released());
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
