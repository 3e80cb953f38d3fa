// Figure 1, the reply cycle: from the moment vt58-sim has written a reply's last byte to the
// moment the main window paints the decoded value, against the ideal timeline: the first poll
// tick after the last byte, the first tick more than 100 ms after it (150 ms at 50 ms ticks),
// then the 300 ms reply timer. The window is the real one on Qt timers and the real serial
// layer; the driver only presses "读取" of channel 1 and watches the field, and the poll
// timer's phase is set by restarting it once, so that the ideal ticks are known.
// Usage: vt58-bench-reply --sim-log FILE [--port COM1] [--baud 9600] [--count 60] [--ticks every]
// (--ticks every: the poll timer takes every tick, the idle ones too, for a side-by-side run)

#include "BenchSupport.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <random>

using namespace vt58;
using window::Control;

namespace {

struct Sample {
    double click = 0;
    double set = 0;
    double paint = 0;
};

class PaintWatch : public QObject {
public:
    std::function<void()> onPaint;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && onPaint)
            onPaint();
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const auto simLog = bench::option(argc, argv, "sim-log");
    const std::string port = bench::option(argc, argv, "port").value_or("COM1");
    const int baud = std::stoi(bench::option(argc, argv, "baud").value_or("9600"));
    const int count = std::stoi(bench::option(argc, argv, "count").value_or("60"));
    const bool everyTick = bench::option(argc, argv, "ticks").value_or("needed") == "every";
    if (!simLog) {
        std::fprintf(stderr,
            "usage: vt58-bench-reply --sim-log FILE [--port COM1] [--baud 9600] [--count 60] [--ticks every]\n");
        return 2;
    }

    bench::WindowDriver driver;
    ui::frmMain& win = driver.window();
    if (!driver.show() || !driver.choose(Control::ComboPort, port)
        || !driver.choose(Control::Combt, std::to_string(baud))) {
        std::fprintf(stderr, "reply: no window, or %s at %d bit/s is not offered\n", port.c_str(), baud);
        return 1;
    }
    driver.click(Control::cmdOpenPort);
    if (!win.logic().oComm() || !win.logic().oComm()->PortOpen()) {
        std::fprintf(stderr, "reply: %s did not open\n", port.c_str());
        return 1;
    }
    win.setText(Control::Slaveaddr, "1");
    const bench::LogClock logClock;

    host::Timer& poll = win.timerPCComm();
    if (everyTick)
        poll.setTickNeed(nullptr);
    poll.setEnabled(false);
    const double before = bench::monoMs();
    poll.setEnabled(true);
    const double t0 = (before + bench::monoMs()) / 2;

    auto* field = static_cast<QLineEdit*>(win.control(Control::CH1));
    PaintWatch watch;
    field->installEventFilter(&watch);

    std::vector<Sample> samples;
    std::mt19937 random(58);
    std::uniform_int_distribution<int> pause(20, 90);
    QTimer timeout;
    timeout.setSingleShot(true);
    timeout.setInterval(3000);

    std::function<void()> next;
    auto press = [&] {
        samples.push_back({});
        win.setText(Control::CH1, "");
        samples.back().click = bench::monoMs();
        driver.click(Control::Command8);
        timeout.start();
    };
    next = [&] {
        timeout.stop();
        if (int(samples.size()) >= count) {
            QApplication::quit();
            return;
        }
        // A random pause puts the reply at every phase of the poll ticks.
        QTimer::singleShot(pause(random), Qt::PreciseTimer, press);
    };
    QObject::connect(&timeout, &QTimer::timeout, [&] { next(); });
    QObject::connect(field, &QLineEdit::textChanged, [&](const QString& text) {
        if (!samples.empty() && samples.back().set == 0 && !text.trimmed().isEmpty())
            samples.back().set = bench::monoMs();
    });
    watch.onPaint = [&] {
        if (!samples.empty() && samples.back().set > 0 && samples.back().paint == 0) {
            samples.back().paint = bench::monoMs();
            QTimer::singleShot(0, next);
        }
    };
    next();
    QApplication::exec();

    // Each press's reply is the first one the simulator logged after it.
    const auto frames = bench::readSimFrames(*simLog);
    const double charMs = 10.0 * 1000.0 / baud;
    std::vector<double> extra, latency, ideal;
    int lost = 0, ambiguous = 0, early = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        const double end = i + 1 < samples.size() ? samples[i + 1].click : 1e300;
        const bench::SimFrame* reply = nullptr;
        for (const auto& f : frames) {
            const double at = logClock.mono(f.timeOfDayMs);
            if (f.reply && at >= s.click - 1.0 && at < end) {
                reply = &f;
                break;
            }
        }
        if (!reply || s.paint == 0) {
            ++lost;
            continue;
        }
        // The log truncates to the ms; the simulator writes byte k at k character times.
        const double lastByte = logClock.mono(reply->timeOfDayMs) + 0.5 + (reply->bytes - 1) * charMs + 0.5;
        const double sinceT0 = lastByte - t0;
        const double readTick = t0 + 50.0 * std::ceil(sinceT0 / 50.0);
        const double toBoundary = std::min(readTick - lastByte, lastByte - (readTick - 50.0));
        if (toBoundary < 1.5) {
            ++ambiguous;
            continue;
        }
        const double idealShown = readTick + 150.0 + 300.0;
        const double e = s.paint - idealShown;
        if (e < -25.0)
            ++early;
        extra.push_back(e);
        latency.push_back(s.paint - lastByte);
        ideal.push_back(idealShown - lastByte);
    }
    if (extra.empty()) {
        std::fprintf(stderr, "reply: no reply measured (%d lost)\n", lost);
        return 1;
    }
    const double p95 = bench::percentile(extra, 95);
    const double med = bench::median(extra);
    std::fprintf(stderr,
        "reply: %zu replies measured, %d lost, %d too near a tick to place; extra median %.2f ms, p95 %.2f ms, "
        "max %.2f ms; %d came a tick early\n",
        extra.size(), lost, ambiguous, med, p95, bench::percentile(extra, 100), early);
    const std::string n = std::to_string(extra.size());
    bench::printRow("1 Reply cycle, last byte to value shown, p95 extra (" + n + " replies)",
        bench::fixed(p95, 2) + " ms extra", "ideal " + bench::fixed(bench::median(ideal), 1) + " ms (median)",
        bench::fixed(bench::median(latency) / bench::median(ideal), 3) + " (median)", "p95 extra <= 2 ms",
        p95 <= 2.0 && extra.size() >= 50);
    bench::printRow("1 Reply cycle, median extra", bench::fixed(med, 2) + " ms extra",
        "measured " + bench::fixed(bench::median(latency), 1) + " ms (median)", "-", "(information)", true);
    return 0;
}
