#pragma once
// The caret stops blinking a while after the last keyboard or mouse input and blinks again at
// the next, as desktops let it: a blinking caret would wake an idle window twice a second,
// all day on a bench, to repaint one field.

#include <QObject>
#include <QTimer>

class QApplication;

namespace vt58::host::qt {

class CaretBlink : public QObject {
public:
    static constexpr int IdleMs = 10000;

    // Watches every input of app from now on; gives the desktop's blink back when released.
    explicit CaretBlink(QApplication& app, int idleMs = IdleMs);
    ~CaretBlink() override;
    CaretBlink(const CaretBlink&) = delete;
    CaretBlink& operator=(const CaretBlink&) = delete;

    bool blinking() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int m_flashTime;
    QTimer m_idle;
};

} // namespace vt58::host::qt
