// vt58-tool: the splash, then the main window; the program ends with its last window.

#include "comm/PortMap.h"
#include "comm/TermiosSerial.h"
#include "host/qt/QtHost.h"
#include "host/qt/QtLanguage.h"
#include "host/qt/StopSignals.h"
#include "ui/Appearance.h"
#include "ui/Program.h"

#include <QApplication>
#include <QTimer>

using namespace vt58;

namespace {

// The caret stops blinking 10 s after the last input, as desktop toolkits let it: a blinking
// caret would wake the program and repaint its field twice a second all day on a bench.
class CaretBlinkTimeout : public QObject {
public:
    explicit CaretBlinkTimeout(QApplication& app)
        : m_flashTime(QApplication::cursorFlashTime())
    {
        m_idle.setSingleShot(true);
        m_idle.setInterval(10000);
        QObject::connect(&m_idle, &QTimer::timeout, [] { QApplication::setCursorFlashTime(0); });
        app.installEventFilter(this);
        m_idle.start();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::InputMethod:
            if (QApplication::cursorFlashTime() != m_flashTime)
                QApplication::setCursorFlashTime(m_flashTime);
            m_idle.start();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int m_flashTime;
    QTimer m_idle;
};

} // namespace

int main(int argc, char** argv)
{
    host::qt::StopSignals::blockInThisProcess();
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("vt58-tool"));
    host::qt::StopSignals stop;
    host::qt::installTranslations(app, host::qt::requestedLanguage());
    ui::installFontSubstitutions();
    QApplication::setWindowIcon(ui::appIcon());
    CaretBlinkTimeout caret(app);

    host::qt::QtHost host;
    host::Services services = host.services();
    comm::TermiosSerial sio(comm::PortMap::fromEnvironment());

    ui::Program program(services, sio);
    program.start();
    return QApplication::exec();
}
