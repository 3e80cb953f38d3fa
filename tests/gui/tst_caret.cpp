// The caret's blink on real text fields, offscreen: it stops a while after the last input, so
// that an idle window has no timer left to wake it, and comes back at the next key or click.

#include "host/qt/CaretBlink.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

#include <functional>
#include <memory>

using vt58::host::qt::CaretBlink;

namespace {

// Counts the timer events of the object that draws a field's caret: its blink is one timer.
class BlinkCounter : public QObject {
public:
    explicit BlinkCounter(QWidget* field)
    {
        QList<QObject*> all = field->findChildren<QObject*>();
        all.prepend(field);
        for (QObject* o : all)
            if (QByteArray(o->metaObject()->className()).endsWith("Control") || o == field)
                o->installEventFilter(this);
    }
    int ticks = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Timer)
            ++ticks;
        return false;
    }
};

using Make = std::function<QWidget*()>;

// The input that should start the blink again.
enum Input { Key, Click, Wheel };

} // namespace

Q_DECLARE_METATYPE(Make)

class TstCaret : public QObject {
    Q_OBJECT
private slots:
    void stopsWhenIdleAndBlinksAtInput_data();
    void stopsWhenIdleAndBlinksAtInput();
    void givesTheDesktopsBlinkBack();
};

void TstCaret::stopsWhenIdleAndBlinksAtInput_data()
{
    QTest::addColumn<Make>("make");
    QTest::addColumn<int>("input");
    const Make line = [] { return new QLineEdit("COM1"); };
    const Make text = [] { return new QPlainTextEdit("01 03 00 03"); };
    const Make combo = [] {
        auto* c = new QComboBox;
        c->setEditable(true);
        c->addItem("COM1");
        return c;
    };
    const Make spin = [] { return new QDoubleSpinBox; };
    QTest::newRow("line edit, a key") << line << int(Key);
    QTest::newRow("line edit, a click") << line << int(Click);
    QTest::newRow("multi-line text, a key") << text << int(Key);
    QTest::newRow("multi-line text, the wheel") << text << int(Wheel);
    QTest::newRow("editable list, a key") << combo << int(Key);
    QTest::newRow("spin box, a click") << spin << int(Click);
}

void TstCaret::stopsWhenIdleAndBlinksAtInput()
{
    QFETCH(Make, make);
    QFETCH(int, input);
    // A quick blink (a 40 ms timer), so that a quiet stretch of a few hundred ms says enough.
    QApplication::setCursorFlashTime(80);
    std::unique_ptr<QWidget> w(make());
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QWidget* field = w->focusProxy() ? w->focusProxy() : w.get();
    if (auto* combo = qobject_cast<QComboBox*>(w.get()))
        field = combo->lineEdit();
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(w.get()))
        field = spin->findChild<QLineEdit*>();
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());

    BlinkCounter counter(field);
    CaretBlink caret(*qApp, 400);
    QTRY_VERIFY(counter.ticks >= 3);
    QTRY_VERIFY_WITH_TIMEOUT(!caret.blinking(), 5000);
    // Once stopped, no blink timer is left: not one tick in ten blink periods.
    QCoreApplication::processEvents();
    counter.ticks = 0;
    QTest::qWait(400);
    QCOMPARE(counter.ticks, 0);

    switch (input) {
    case Key:
        QTest::keyClick(field, Qt::Key_End);
        break;
    case Click:
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(5, 5));
        break;
    case Wheel: {
        QWheelEvent wheel(QPointF(5, 5), field->mapToGlobal(QPointF(5, 5)), {}, { 0, -120 }, Qt::NoButton, {},
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(field, &wheel);
    }
    }
    QVERIFY(caret.blinking());
    QTRY_VERIFY(counter.ticks >= 3);
    // And it stops again after the same quiet time.
    QTRY_VERIFY_WITH_TIMEOUT(!caret.blinking(), 5000);
}

void TstCaret::givesTheDesktopsBlinkBack()
{
    QApplication::setCursorFlashTime(1000);
    {
        CaretBlink caret(*qApp, 50);
        QTRY_VERIFY(!caret.blinking());
        QCOMPARE(QApplication::cursorFlashTime(), 0);
    }
    QCOMPARE(QApplication::cursorFlashTime(), 1000);
}

QTEST_MAIN(TstCaret)
#include "tst_caret.moc"
