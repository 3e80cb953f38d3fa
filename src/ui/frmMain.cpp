/*
 * Builds the main window from the layout table and stands between its widgets and the window
 * logic, which reaches each control by name. User actions go out through Click, SelectionChange
 * and FocusLeave with the control's name; the logic reads and writes back through text(),
 * setText(), setSelected() and their kin, which do nothing or return an empty value for a name the
 * window lacks. The controls must exist before the logic is made, and the logic loads once before
 * the first show and unloads on close. The monitor pane's text is held twice, as the logic wrote
 * it and as the widget shows it, and m_writingMonitor keeps the two from overwriting each other.
 */
#include "ui/frmMain.h"

#include "host/qt/QtLanguage.h"
#include "ui/Appearance.h"
#include "window/Layout.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>

namespace vt58::ui {

using window::Control;
using window::ControlKind;

namespace {
// Key under which each control carries its Control number, so that eventFilter() can tell which
// control an event came from.
const char* const controlProperty = "vt58Control";

// The core's texts in the window's language.
QString qs(std::string_view s)
{
    return host::qt::shown(s);
}

// The pane shows LF line ends, and its lines in the window's language; the logic writes and
// reads CR LF and its own texts.
QString toDisplay(const std::string& text)
{
    QString s = qs(text);
    // CR LF goes first: were lone CRs replaced before it, "a\r\nb" would become "a\n\nb", with an
    // empty line between.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

std::string fromDisplay(QString text)
{
    // Expects LF line ends only, as toPlainText() gives them; a CR LF passed in would come out as
    // CR CR LF.
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text.toStdString();
}
} // namespace

frmMain::frmMain(host::Services& services, comm::SerialLayer& sio, QWidget* parent)
    : QWidget(parent,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_Timer1(services.timers.createTimer())
    , m_timerPCComm(services.timers.createTimer())
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(qs(window::windowTitle()));
    setWindowIcon(appIcon());
    setFont(songFont(window::windowFontPt));
    setFixedSize(window::clientWidth, window::clientHeight);
    build();
    // Made last, since the logic is handed this window as its form and may look up controls only
    // once build() has filled m_widgets and m_monitor.
    m_main = std::make_unique<window::MainForm>(*this, services, sio, *m_Timer1, *m_timerPCComm);
}

frmMain::~frmMain()
{
    // Nothing reaches the logic while the controls go away.
    for (QWidget* w : m_widgets)
        if (w)
            w->blockSignals(true);
    // The logic goes before the timers it was given by reference; the widgets themselves are
    // deleted later, by the QWidget base.
    m_main.reset();
}

void frmMain::build()
{
    for (const auto& row : window::mainLayout()) {
        // A parent's row must come before its children's: control() gives only what has been made
        // so far, and a null parent would turn the child into a window of its own.
        QWidget* parent = row.parent ? control(*row.parent) : this;
        const Control c = row.control;
        QWidget* w = nullptr;
        switch (row.kind) {
        case ControlKind::Label: {
            auto* label = new QLabel(qs(row.text), parent);
            label->setAlignment(row.centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
            w = label;
            break;
        }
        case ControlKind::Group:
            w = new QGroupBox(qs(row.text), parent);
            break;
        case ControlKind::Button: {
            auto* button = new QPushButton(qs(row.text), parent);
            button->setAutoDefault(false);
            connect(button, &QPushButton::clicked, this, [this, c] { Click(window::controlName(c)); });
            w = button;
            break;
        }
        case ControlKind::TextField: {
            auto* field = new QLineEdit(qs(row.text), parent);
            if (row.centred)
                field->setAlignment(Qt::AlignCenter);
            w = field;
            break;
        }
        case ControlKind::FixedList:
        case ControlKind::EditableList: {
            auto* list = new QComboBox(parent);
            for (auto e : row.entries)
                list->addItem(qs(e));
            // A combo box selects its first entry by itself when one is added to an empty list;
            // this takes that back, before the signal is connected, so the logic hears nothing of
            // it.
            list->setCurrentIndex(-1);
            if (row.kind == ControlKind::EditableList) {
                list->setEditable(true);
                // Without this and the next line, Enter would add the typed text to the list, and
                // the built-in completer would complete entries during typing.
                list->setInsertPolicy(QComboBox::NoInsert);
                list->setCompleter(nullptr);
                list->setCurrentIndex(-1);
                list->setEditText(qs(row.text));
                // Typed text selects the entry it names, or none, as a choice does not.
                connect(list->lineEdit(), &QLineEdit::textEdited, list, [list](const QString& typed) {
                    const int match = list->findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive);
                    if (match == list->currentIndex())
                        return;
                    // Changing the index rewrites the edit text and moves the caret, so both are
                    // put back. With an entry "COM1", typing "COM" gives index -1 and the final
                    // "1" gives the entry's index, with no SelectionChange either time.
                    const QSignalBlocker quiet(list);
                    const int caret = list->lineEdit()->cursorPosition();
                    list->setCurrentIndex(match);
                    list->setEditText(typed);
                    list->lineEdit()->setCursorPosition(caret);
                });
            }
            // Fires for changes made by code as well as by the user: setSelected() therefore
            // reports a new position to the logic, while setText(), clearItems() and addItem()
            // block it.
            connect(
                list, &QComboBox::currentIndexChanged, this, [this, c] { SelectionChange(window::controlName(c)); });
            list->installEventFilter(this);
            w = list;
            break;
        }
        case ControlKind::TextPane: {
            m_monitor = new QPlainTextEdit(parent);
            m_monitor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            m_monitor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m_monitor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            // Tab and Shift+Tab walk the window's controls, so the pane is no dead end for the keyboard.
            m_monitor->setTabChangesFocus(true);
            // textChanged also comes from the program's own writes; only the user's edits may be
            // read back, or the logic's exact text would be replaced by its displayed form.
            connect(m_monitor, &QPlainTextEdit::textChanged, this, [this] {
                if (!m_writingMonitor)
                    m_monitorText = fromDisplay(m_monitor->toPlainText());
            });
            w = m_monitor;
            break;
        }
        }
        w->setObjectName(qs(window::controlName(c)));
        w->setProperty(controlProperty, static_cast<int>(c));
        w->setGeometry(row.x, row.y, row.width, row.height);
        // Controls in the window's own face inherit it rather than each holding a copy of it
        // (30 buttons and fields, 3 kB apiece).
        const QFont face = songFont(row.fontPt > 0 ? row.fontPt : window::windowFontPt, row.bold);
        if (w->font() != face)
            w->setFont(face);
        if (!row.toolTip.empty())
            w->setToolTip(qs(row.toolTip));
        w->setEnabled(row.startsEnabled);
        m_widgets[static_cast<std::size_t>(c)] = w;
        // Goes through setMonitorText() so that m_monitorText starts out equal to the table's
        // text.
        if (row.kind == ControlKind::TextPane)
            setMonitorText(std::string(row.text));
    }
    QPalette title = control(Control::Label5)->palette();
    title.setColor(QPalette::WindowText, QColor::fromRgb(window::titleColourRgb));
    control(Control::Label5)->setPalette(title);
    // "CLR" stays clickable where it overlaps the monitor pane.
    control(Control::Command23)->raise();
}

// Runs from both showWindow() and showEvent(), so a plain show() loads the window too; the
// loaded() test makes the later call return at once. Centring happens only here, so showing a
// loaded window again leaves it where it is.
void frmMain::ensureLoaded()
{
    if (m_main->loaded())
        return;
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (s)
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), s->availableGeometry()));
    m_main->load();
}

void frmMain::showWindow()
{
    ensureLoaded();
    show();
    raise();
    activateWindow();
}

void frmMain::showEvent(QShowEvent* event)
{
    ensureLoaded();
    QWidget::showEvent(event);
}

void frmMain::closeEvent(QCloseEvent* event)
{
    m_main->unload();
    event->accept();
    if (m_main->released() || m_unloadRetry)
        return;
    // Closed from inside a nested event loop: finish the release once it has unwound.
    m_unloadRetry = new QTimer(this);
    // Tries again every 10 ms from the event loop until released() is true. The close itself is
    // accepted either way, so the window does not wait for it.
    m_unloadRetry->setInterval(10);
    connect(m_unloadRetry, &QTimer::timeout, this, [this] {
        m_main->unload();
        if (m_main->released())
            m_unloadRetry->stop();
    });
    m_unloadRetry->start();
}

bool frmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        const QVariant c = watched->property(controlProperty);
        // Opening the list's own drop-down or switching to another window also takes the focus
        // away, but the user has not left the control.
        if (c.isValid() && reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            FocusLeave(window::controlName(static_cast<Control>(c.toInt())));
    }
    // The event is only observed and goes on to the list, which needs it for its own focus
    // handling.
    return QWidget::eventFilter(watched, event);
}

void frmMain::setMonitorText(const std::string& text)
{
    // setPlainText() emits textChanged before it returns, so the flag has to be up around it.
    m_writingMonitor = true;
    m_monitorText = text;
    m_monitor->setPlainText(toDisplay(text));
    m_writingMonitor = false;
}

QWidget* frmMain::widget(std::string_view name) const
{
    const auto c = window::controlNamed(name);
    return c ? control(*c) : nullptr;
}

std::string frmMain::text(std::string_view name) const
{
    // An unknown name gives a null widget, on which each cast fails, and the result is the empty
    // string. Captions come back as shown, in the window's language; the pane alone returns the
    // logic's own text.
    QWidget* w = widget(name);
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text().toStdString();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title().toStdString();
    if (auto* b = qobject_cast<QPushButton*>(w))
        return b->text().toStdString();
    if (auto* f = qobject_cast<QLineEdit*>(w))
        return f->text().toStdString();
    if (auto* list = qobject_cast<QComboBox*>(w)) {
        if (list->isEditable())
            return list->currentText().toStdString();
        return list->currentIndex() >= 0 ? list->itemText(list->currentIndex()).toStdString() : std::string();
    }
    if (w == m_monitor)
        return m_monitorText;
    return {};
}

void frmMain::setText(std::string_view name, const std::string& text)
{
    QWidget* w = widget(name);
    const QString t = qs(text);
    if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(t);
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(t);
    else if (auto* b = qobject_cast<QPushButton*>(w))
        b->setText(t);
    else if (auto* f = qobject_cast<QLineEdit*>(w))
        f->setText(t);
    else if (auto* list = qobject_cast<QComboBox*>(w)) {
        const QSignalBlocker quiet(list);
        // An editable list selects the entry equal to the text, or none, and shows the text in
        // both cases; a fixed list ends up with no selection.
        list->setCurrentIndex(list->isEditable() ? list->findText(t, Qt::MatchExactly | Qt::MatchCaseSensitive) : -1);
        if (list->isEditable())
            list->setEditText(t);
    } else if (w == m_monitor)
        setMonitorText(text);
}

void frmMain::appendText(std::string_view name, const std::string& text)
{
    QWidget* w = widget(name);
    if (auto* f = qobject_cast<QLineEdit*>(w)) {
        f->setText(f->text() + qs(text));
        f->setCursorPosition(int(f->text().size()));
        return;
    }
    // Only text fields and the pane take appended text; other controls and unknown names are left
    // alone.
    if (w != m_monitor)
        return;
    m_writingMonitor = true;
    m_monitorText += text;
    // A separate cursor at the end keeps the text from landing at the user's caret or replacing a
    // selection. Each piece is converted by itself, so a CR LF must arrive whole: split over two
    // calls, it would show as two line ends.
    QTextCursor cursor(m_monitor->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(toDisplay(text));
    m_monitor->setTextCursor(cursor);
    m_monitor->ensureCursorVisible();
    m_writingMonitor = false;
}

int frmMain::selected(std::string_view name) const
{
    auto* list = qobject_cast<QComboBox*>(widget(name));
    return list ? list->currentIndex() : -1;
}

bool frmMain::setSelected(std::string_view name, int position)
{
    auto* list = qobject_cast<QComboBox*>(widget(name));
    // With three entries, -1 to 2 are accepted, -1 meaning no selection; anything else returns
    // false and changes nothing.
    if (!list || position < -1 || position >= list->count())
        return false;
    // Setting the index it already has would do nothing, so typed text that differs from the entry
    // is overwritten here by hand, without a SelectionChange.
    if (position != list->currentIndex())
        list->setCurrentIndex(position);
    else if (list->isEditable() && position >= 0)
        list->setEditText(list->itemText(position));
    return true;
}

int frmMain::count(std::string_view name) const
{
    auto* list = qobject_cast<QComboBox*>(widget(name));
    return list ? list->count() : 0;
}

std::string frmMain::itemText(std::string_view name, int position) const
{
    auto* list = qobject_cast<QComboBox*>(widget(name));
    if (!list || position < 0 || position >= list->count())
        return {};
    return list->itemText(position).toStdString();
}

void frmMain::clearItems(std::string_view name)
{
    if (auto* list = qobject_cast<QComboBox*>(widget(name))) {
        const QSignalBlocker quiet(list);
        list->clear();
    }
}

void frmMain::addItem(std::string_view name, const std::string& text)
{
    auto* list = qobject_cast<QComboBox*>(widget(name));
    if (!list)
        return;
    // A list that had no selection keeps none: the first entry is not chosen by itself.
    const QSignalBlocker quiet(list);
    // On an empty list the index goes from -1 to 0 as the entry is added; it is set back to -1 and
    // the typed text restored, all with signals blocked.
    const int before = list->currentIndex();
    const QString edit = list->currentText();
    list->addItem(QString::fromStdString(text));
    if (list->currentIndex() != before) {
        list->setCurrentIndex(before);
        if (list->isEditable())
            list->setEditText(edit);
    }
}

bool frmMain::enabled(std::string_view name) const
{
    QWidget* w = widget(name);
    // isEnabled() counts the parents as well: a control inside a disabled group reads as disabled
    // even if it was never switched off itself.
    return w && w->isEnabled();
}

void frmMain::setEnabled(std::string_view name, bool on)
{
    if (QWidget* w = widget(name))
        w->setEnabled(on);
}

} // namespace vt58::ui
