/*
 * Switches the application-wide cursor flash time between the value found at construction and 0.
 * An event filter on the application restarts a single-shot idle timer at each input event, and
 * its timeout makes the caret steady. The next input brings the saved value back, as does
 * destruction.
 */
#include "host/qt/CaretBlink.h"

#include <QApplication>
#include <QEvent>

namespace vt58::host::qt {

CaretBlink::CaretBlink(QApplication& app, int idleMs)
    : m_flashTime(QApplication::cursorFlashTime())
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleMs);
    // A flash time of 0 is the toolkit's steady caret: each text field stops its blink timer.
    connect(&m_idle, &QTimer::timeout, this, [] { QApplication::setCursorFlashTime(0); });
    app.installEventFilter(this);
    // Started here so that the blink also stops when no input ever comes.
    m_idle.start();
}

CaretBlink::~CaretBlink()
{
    if (QApplication::cursorFlashTime() != m_flashTime)
        QApplication::setCursorFlashTime(m_flashTime);
}

bool CaretBlink::blinking() const
{
    return QApplication::cursorFlashTime() != 0;
}

bool CaretBlink::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        // The comparison spares a toolkit call on each key press while the caret already blinks.
        if (QApplication::cursorFlashTime() != m_flashTime)
            QApplication::setCursorFlashTime(m_flashTime);
        m_idle.start();
        break;
    default:
        break;
    }
    // The base filter returns false, so the event still reaches its receiver.
    return QObject::eventFilter(watched, event);
}

} // namespace vt58::host::qt
