// vt58-tool: the splash, then the main window; the program ends with its last window.

#include "comm/PortMap.h"
#include "comm/StandbySerial.h"
#include "comm/TermiosSerial.h"
#include "host/qt/CaretBlink.h"
#include "host/qt/QtHost.h"
#include "host/qt/QtLanguage.h"
#include "host/qt/StopSignals.h"
#include "ui/Appearance.h"
#include "ui/Program.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <optional>

using namespace vt58;

namespace {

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
    host::qt::StopSignals::blockInThisProcess();
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("vt58-tool"));
    host::qt::StopSignals stop;
    host::qt::installTranslations(app, host::qt::requestedLanguage());
    ui::installFontSubstitutions();
    QApplication::setWindowIcon(ui::appIcon());
    host::qt::CaretBlink caret(app);

    host::qt::QtHost host;
    host::Services services = host.services();
    comm::TermiosSerial local(comm::PortMap::fromEnvironment());
    // The network lines connect from now on, while the splash is up.
    comm::StandbySerial sio(local, local.portMap());

    ui::Program program(services, sio);
    program.start();
    return QApplication::exec();
}
