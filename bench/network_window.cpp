// Figures of the window on network lines, each against a reference in the same run:
// W1 "自动查找" in the real main window with the module on COM3 at 600 bit/s, once as a local
//   port and once through ser2net (telnet with RFC 2217, started here on 127.0.0.1) in front of
//   the same terminal: the median runs' ratio;
// W2 the longest the event loop goes without its timers while the program (splash first, as
//   main() builds it) has a network entry whose server accepts and never answers, through the
//   splash and for 2 s of the main window, against the 20 ms the window may hold it.
// The window's serial layer is the program's: the local one behind the network lines' standby.
// Usage: vt58-bench-netwindow --tty MODULE-TERMINAL [--runs 3]

#include "BenchSupport.h"
#include "Loopback.h"
#include "comm/StandbySerial.h"
#include "comm/TermiosSerial.h"
#include "host/qt/QtHost.h"
#include "ui/Program.h"
#include "ui/frmMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdio>
#include <functional>
#include <vector>

using namespace vt58;
using test::accepts;
using test::freePort;
using test::SilentServer;
using window::Control;

namespace {

constexpr int ModuleRate = 600;

// The longest gap between 10 ms ticks of a precise timer, less the interval.
class LoopWatch {
public:
    LoopWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_worst = 0;
        m_timer.start();
    }
    double worstMs()
    {
        tick();
        return std::max(0.0, m_worst - 10.0);
    }

private:
    void tick()
    {
        const double now = m_clock.nsecsElapsed() / 1e6;
        m_worst = std::max(m_worst, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0;
    double m_worst = 0;
};

class EnableWatch : public QObject {
public:
    std::function<void()> onEnabled;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange && static_cast<QWidget*>(watched)->isEnabled() && onEnabled)
            onEnabled();
        return QObject::eventFilter(watched, event);
    }
};

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The window on a map of its own, with the program's serial layer.
struct Window {
    explicit Window(const QString& ports)
        : local(comm::PortMap::fromDirectory(ports.toStdString()), lockDir.path().toStdString())
        , sio(local, local.portMap())
        , services(qt.services())
    {
    }
    QTemporaryDir lockDir;
    comm::TermiosSerial local;
    comm::StandbySerial sio;
    host::qt::QtHost qt;
    host::Services services;
};

// Durations of runs of "自动查找" until the module on COM3 is found; empty on a failure.
std::vector<double> detectRuns(Window& w, int runs)
{
    ui::frmMain win(w.services, w.sio);
    win.showWindow();
    if (!QTest::qWaitForWindowExposed(&win))
        return {};
    EnableWatch watch;
    QWidget* button = win.control(Control::Command1);
    button->installEventFilter(&watch);
    std::vector<double> out;
    for (int run = 0; run < runs; ++run) {
        double end = 0;
        QEventLoop loop;
        watch.onEnabled = [&] {
            end = bench::monoMs();
            loop.quit();
        };
        const double start = bench::monoMs();
        static_cast<QAbstractButton*>(button)->click();
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(30000);
        loop.exec();
        if (end == 0 || win.text(Control::ComboPort) != "COM3"
            || win.text(Control::Combt) != std::to_string(ModuleRate)) {
            std::fprintf(stderr, "netwindow: run %d did not find the module on COM3 at %d\n", run + 1, ModuleRate);
            return {};
        }
        out.push_back(end - start);
        pause(200);
    }
    return out;
}

bool link(const QString& dir, int com, const QString& target)
{
    QDir().mkpath(dir);
    const QString at = dir + "/COM" + QString::number(com);
    return ::symlink(target.toUtf8().constData(), at.toUtf8().constData()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const auto tty = bench::option(argc, argv, "tty");
    const int runs = std::stoi(bench::option(argc, argv, "runs").value_or("3"));
    if (!tty) {
        std::fprintf(stderr, "usage: vt58-bench-netwindow --tty MODULE-TERMINAL [--runs 3]\n");
        return 2;
    }
    QTemporaryDir work;
    const QString tty_ = QString::fromStdString(*tty);

    if (!link(work.filePath("local"), 3, tty_))
        return 1;
    std::vector<double> local;
    {
        Window w(work.filePath("local"));
        local = detectRuns(w, runs);
    }

    const int port = freePort();
    QFile yaml(work.filePath("ser2net.yaml"));
    if (!yaml.open(QIODevice::WriteOnly))
        return 1;
    yaml.write(QString("connection: &module\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                       "  connector: serialdev,%2,9600n81,local\n")
                   .arg(port)
                   .arg(tty_)
                   .toUtf8());
    yaml.close();
    QProcess ser2net;
    ser2net.start("ser2net", { "-d", "-u", "-c", yaml.fileName(), "-P", work.filePath("ser2net.pid") });
    QElapsedTimer waited;
    waited.start();
    while (!accepts(port) && waited.elapsed() < 5000)
        pause(50);
    if (!accepts(port)) {
        std::fprintf(stderr, "netwindow: ser2net did not start\n");
        return 1;
    }
    if (!link(work.filePath("net"), 3, "rfc2217://127.0.0.1:" + QString::number(port)))
        return 1;
    std::vector<double> net;
    {
        Window w(work.filePath("net"));
        waited.restart();
        while (!w.sio.standing(3) && waited.elapsed() < 5000)
            pause(10);
        net = detectRuns(w, runs);
    }
    ser2net.terminate();
    ser2net.waitForFinished(3000);
    if (local.empty() || net.empty())
        return 1;
    for (std::size_t i = 0; i < local.size() && i < net.size(); ++i)
        std::fprintf(stderr, "netwindow: run %zu local %.1f ms, rfc2217 %.1f ms\n", i + 1, local[i], net[i]);
    const double ratio = bench::median(net) / bench::median(local);
    bench::printRow(
        "W1 Detection scan through ser2net rfc2217, module on COM3 at 600 (median of " + std::to_string(runs) + ")",
        bench::fixed(bench::median(net), 1) + " ms", "local port " + bench::fixed(bench::median(local), 1) + " ms",
        bench::fixed(ratio, 4), "ratio <= 1.05", ratio <= 1.05);

    SilentServer silent;
    // The module's terminal beside it, so that the list is not empty and no message box waits.
    if (!link(work.filePath("silent"), 3, tty_)
        || !link(work.filePath("silent"), 4, "rfc2217://127.0.0.1:" + QString::number(silent.port())))
        return 1;
    double splashHeld = -1, windowHeld = -1;
    {
        Window w(work.filePath("silent"));
        ui::Program program(w.services, w.sio);
        LoopWatch watch;
        watch.start();
        program.start();
        // Up to just before the splash makes the main window, which is work of its own.
        pause(1400);
        splashHeld = watch.worstMs();
        waited.restart();
        while (!(program.mainWindow() && program.mainWindow()->isVisible()) && waited.elapsed() < 5000)
            pause(10);
        pause(300);
        watch.start();
        pause(2000);
        windowHeld = watch.worstMs();
        if (w.sio.standing(4)) {
            std::fprintf(stderr, "netwindow: the silent server's line stood ready\n");
            return 1;
        }
    }
    const double held = std::max(splashHeld, windowHeld);
    std::fprintf(
        stderr, "netwindow: loop held %.1f ms in the splash, %.1f ms in the main window\n", splashHeld, windowHeld);
    bench::printRow("W2 Event loop held while a network entry connects to a server that never answers",
        bench::fixed(held, 1) + " ms", "limit 20 ms", bench::fixed(held / 20.0, 4), "<= 20 ms", held <= 20.0);
    return 0;
}
