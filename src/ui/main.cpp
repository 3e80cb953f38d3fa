// vt58-tool: the splash, then the main window; the program ends with its last window.

#include "comm/PortMap.h"
#include "comm/TermiosSerial.h"
#include "host/qt/CaretBlink.h"
#include "host/qt/QtHost.h"
#include "host/qt/QtLanguage.h"
#include "host/qt/StopSignals.h"
#include "ui/Appearance.h"
#include "ui/Program.h"

#include <QApplication>

using namespace vt58;

int main(int argc, char** argv)
{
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
    comm::TermiosSerial sio(comm::PortMap::fromEnvironment());

    ui::Program program(services, sio);
    program.start();
    return QApplication::exec();
}
