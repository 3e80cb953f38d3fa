// Figure 3, start-up: the program as main() builds it (splash, then the main window at the
// splash's 15th tick), timed from the splash's first activation, which starts its 100 ms
// timer, to the main window's show, which follows its load (the probe of ports 1 to 100 and
// the saved settings). The splash's own share is 1.5 s; the rest is ours. Then a second main
// window is built and shown on its own, to tell its load from the splash's ticks. Prints one
// line, "startup SHOWN_MS LOAD_MS".

#include "BenchSupport.h"
#include "comm/PortMap.h"
#include "comm/TermiosSerial.h"
#include "host/qt/QtHost.h"
#include "ui/Appearance.h"
#include "ui/Program.h"

#include <QApplication>
#include <QEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace vt58;

namespace {

class Watch : public QObject {
public:
    double activated = 0;
    double mainShown = 0;
    QWidget* splash = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (activated == 0 && watched == splash && event->type() == QEvent::WindowActivate)
            activated = bench::monoMs();
        if (mainShown == 0 && event->type() == QEvent::Show && qobject_cast<ui::frmMain*>(watched)) {
            mainShown = bench::monoMs();
            QTimer::singleShot(100, [] { QApplication::quit(); });
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ui::installFontSubstitutions();
    QApplication::setWindowIcon(ui::appIcon());

    QTemporaryDir lockDir;
    host::qt::QtHost host;
    host::Services services = host.services();
    comm::TermiosSerial sio(comm::PortMap::fromEnvironment(), lockDir.path().toStdString());

    ui::Program program(services, sio);
    Watch watch;
    watch.splash = &program.splash();
    app.installEventFilter(&watch);
    program.start();
    QTimer::singleShot(10000, [] { QApplication::quit(); });
    QApplication::exec();
    if (watch.activated == 0 || watch.mainShown == 0) {
        std::fprintf(stderr, "startup: the splash was not activated or the main window not shown\n");
        return 1;
    }
    app.removeEventFilter(&watch);
    const double before = bench::monoMs();
    {
        ui::frmMain again(services, sio);
        again.showWindow();
        const double load = bench::monoMs() - before;
        std::printf("startup %.2f %.2f\n", watch.mainShown - watch.activated, load);
    }
    return 0;
}
