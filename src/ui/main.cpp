// vt58-tool: the splash, then the main window; the program ends with its last window.

#include "comm/PortMap.h"
#include "comm/TermiosSerial.h"
#include "host/qt/QtHost.h"
#include "host/qt/QtLanguage.h"
#include "ui/Appearance.h"
#include "ui/Program.h"
#include "ui/StopSignals.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <optional>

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

constexpr const char* HelpText
    = "Usage: vt58-tool [--help | --version]\n"
      "Configures and diagnoses VT58 thermocouple transmitter modules on a serial line, in a window;\n"
      "the window takes no arguments.\n"
      "\n"
      "  --help     show this help and end\n"
      "  --version  show the version and end\n"
      "\n"
      "Environment: VT58_LANG=en shows the window in English; VT58_PORT_MAP names a folder of COMn\n"
      "links that replaces the port map. The manual page vt58-tool(1) tells the rest.\n";

// --help and --version answer without a window, or a display; anything else is refused.
// Nothing when the window is to open.
std::optional<int> answerArguments(int argc, char** argv)
{
    if (argc < 2)
        return std::nullopt;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(HelpText, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("vt58-tool " VT58_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::fputs("Usage: vt58-tool [--help | --version]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = answerArguments(argc, argv))
        return *status;
    ui::StopSignals::blockInThisProcess();
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("vt58-tool"));
    ui::StopSignals stop;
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
