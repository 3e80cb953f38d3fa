// Figure 2, the detection scan: the real duration of a run of "自动查找" in the real main window
// (COM1 absent, COM2 a module that never answers at a rate the scan tries, the module on COM3
// at 600 bit/s) against the timeline of the detector's own waits: 300 ms to the first attempt,
// 10 ms after each failed open or expired wait, each reply wait, and for the answer the first
// poll tick after its last byte, the tick more than 100 ms after that, then 300 ms.
// The run's end is the button "自动查找" enabled again; the answer's last byte comes from the
// simulator's log.
// Usage: vt58-bench-detect --sim-log FILE-OF-COM3 [--runs 3]

#include "BenchSupport.h"
#include "WindowDriver.h"
#include "window/DetectionRun.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <cmath>
#include <cstdio>

using namespace vt58;
using window::Control;

namespace {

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

// The detector's wait after sending the probe, as it computes it.
int replyWait(int rate, int probeBytes)
{
    const double w = std::nearbyint(double(probeBytes * 10) / rate * 4.5 * 1000);
    return w < 100 ? 100 : int(w);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const auto simLog = bench::option(argc, argv, "sim-log");
    const int runs = std::stoi(bench::option(argc, argv, "runs").value_or("3"));
    if (!simLog) {
        std::fprintf(stderr, "usage: vt58-bench-detect --sim-log FILE [--runs 3]\n");
        return 2;
    }
    bench::WindowDriver driver;
    ui::frmMain& win = driver.window();
    if (!driver.show()) {
        std::fprintf(stderr, "detect: no window\n");
        return 1;
    }
    const bench::LogClock logClock;
    const int probe = int(window::DetectionRun::ProbeFrame().size());
    const int answerRate = 600;

    // The waits before the answering attempt: COM1 fails to open; COM2 is tried at every rate
    // up to 38400 and fails at 56000; COM3 waits in vain at 300 bit/s.
    double before = 300 + 10;
    for (int r : { 300, 600, 1200, 2400, 4800, 9600, 19200, 38400 })
        before += replyWait(r, probe) + 10;
    before += 10 + replyWait(300, probe) + 10;

    EnableWatch watch;
    win.control(Control::Command1)->installEventFilter(&watch);
    std::vector<double> ratios, real, ideal;
    host::Event<std::int32_t, std::int32_t>::Subscription startSub;
    for (int run = 0; run < runs; ++run) {
        double answerStart = 0, end = 0;
        // A loop of our own: quitting the application would close the window.
        QEventLoop loop;
        watch.onEnabled = [&] {
            end = bench::monoMs();
            loop.quit();
        };
        const double start = bench::monoMs();
        driver.click(Control::Command1);
        if (auto* run = win.logic().detection(); run && run->oAC()) {
            startSub = run->oAC()->StartDetect.subscribe([&](std::int32_t p, std::int32_t r) {
                if (p == 3 && r == answerRate)
                    answerStart = bench::monoMs();
            });
        }
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(30000);
        loop.exec();
        startSub = {};
        if (end == 0 || answerStart == 0) {
            std::fprintf(stderr, "detect: run %d did not find the module on COM3 at %d\n", run + 1, answerRate);
            return 1;
        }
        const bench::SimFrame* reply = nullptr;
        const auto frames = bench::readSimFrames(*simLog);
        for (const auto& f : frames) {
            if (f.reply && logClock.mono(f.timeOfDayMs) >= answerStart - 1.0) {
                reply = &f;
                break;
            }
        }
        if (!reply) {
            std::fprintf(stderr, "detect: no reply in the simulator's log\n");
            return 1;
        }
        const double charMs = 10.0 * 1000.0 / answerRate;
        const double lastByte = logClock.mono(reply->timeOfDayMs) + 0.5 + (reply->bytes - 1) * charMs + 0.5;
        // The poll timer starts again with the port's open, at the attempt.
        const double readTick = 50.0 * std::ceil((lastByte - answerStart) / 50.0);
        const double timeline = before + readTick + 150 + 300;
        real.push_back(end - start);
        ideal.push_back(timeline);
        ratios.push_back((end - start) / timeline);
        std::fprintf(stderr,
            "detect: run %d took %.1f ms, timeline %.1f ms (answer's last byte %.1f ms into its attempt)\n", run + 1,
            end - start, timeline, lastByte - answerStart);
        QEventLoop pause;
        QTimer::singleShot(200, &pause, &QEventLoop::quit);
        pause.exec();
    }
    const double ratio = bench::median(ratios);
    bench::printRow(
        "2 Detection scan, COM1 absent, COM2 silent, module on COM3 at 600 (median of " + std::to_string(runs) + ")",
        bench::fixed(bench::median(real), 1) + " ms", "timeline " + bench::fixed(bench::median(ideal), 1) + " ms",
        bench::fixed(ratio, 4), "ratio <= 1.02", ratio <= 1.02);
    return 0;
}
