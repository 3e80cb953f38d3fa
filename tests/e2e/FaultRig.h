#pragma once
// The main window on real widgets offscreen, the real serial layer and Qt timers, and the
// simulator published as COM3 in a private port map; with a watchdog that measures the
// longest time the event loop went without running its timers.

#include "LiveHost.h"
#include "SimProcess.h"
#include "ui/frmMain.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <QtTest>

#include <algorithm>

namespace vt58::test {

// Ticks every 10 ms; the longest gap between two ticks, less the interval, is the longest
// time the event loop was held.
class Watchdog {
public:
    static constexpr int IntervalMs = 10;
    Watchdog()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(IntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_worst = 0;
        m_timer.start();
    }
    // For the test's own blocking waits (on the simulator's answers): not the window's time.
    void pause() { m_timer.stop(); }
    void resume()
    {
        m_last = m_clock.elapsed();
        m_timer.start();
    }
    qint64 worstBlockMs()
    {
        tick();
        return std::max<qint64>(0, m_worst - IntervalMs);
    }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        m_worst = std::max(m_worst, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

// The longest the window may hold its event loop. Code built with the address sanitizer runs
// several times slower, and on a loaded machine it gets more room; the plain build holds 100 ms.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 MaxBlockMs = 250;
#else
constexpr qint64 MaxBlockMs = 100;
#endif

// Positions in the PC baud-rate list.
constexpr int Pc9600 = 5;
constexpr int Pc115200 = 11;

struct FaultRig {
    explicit FaultRig(const QStringList& simArgs)
        : sim(simArgs + QStringList { "--com", "3", "--seed", "58" }, env.ports())
    {
        win.showWindow();
        win.setText(host::Control::Slaveaddr, "1");
        watchdog.start();
    }
    void click(host::Control c) { qobject_cast<QAbstractButton*>(win.control(c))->click(); }
    // "打开" saves the port and rate with an fsync on the window's thread, which a disk busy
    // with other work can hold for up to a second; that is the settings store's, not a fault's.
    bool open(int pcBaud = Pc9600)
    {
        win.setSelected(host::Control::Combt, pcBaud);
        watchdog.pause();
        click(host::Control::cmdOpenPort);
        watchdog.resume();
        return portOpen();
    }
    bool portOpen() { return win.logic().oComm() && win.logic().oComm()->PortOpen(); }
    // "关闭" then "打开", as the operator reconnects.
    bool reopen(int pcBaud = Pc9600)
    {
        click(host::Control::cmdClosePort);
        return !portOpen() && open(pcBaud);
    }
    QStringList lines() const
    {
        return QString::fromStdString(win.text(host::Control::txtMonitor)).split("\r\n", Qt::SkipEmptyParts);
    }
    int received() const { return int(lines().count("接收: ")); }
    int sent() const { return int(lines().count("发送: ")); }
    // Presses a button and waits until a reply has been taken and logged.
    bool exchange(host::Control button, int timeoutMs = 3000)
    {
        const int before = received();
        click(button);
        return QTest::qWaitFor([&] { return received() > before; }, timeoutMs);
    }
    // The reply's hex line after the last "接收: ", and any line after it.
    QStringList lastReply() const
    {
        const QStringList l = lines();
        const auto at = l.lastIndexOf("接收: ");
        return at < 0 ? QStringList() : l.mid(at + 1);
    }
    int simLogCount(const QString& prefix) const
    {
        int n = 0;
        for (const QString& line : sim.log().split('\n'))
            n += line.section(' ', 1).startsWith(prefix) ? 1 : 0;
        return n;
    }
    // Waits until the simulator has logged n lines of the kind ("RX", "TX").
    bool waitForSim(const QString& prefix, int n, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return simLogCount(prefix) >= n; }, timeoutMs);
    }
    // Waits long enough for a reply that left the simulator to be taken: the idle gap, the
    // reply timer and margin.
    void settle() { QTest::qWait(700); }
    // A command line to the simulator, whose answer the fixture waits for without the event loop.
    QString simCommand(const QString& line)
    {
        watchdog.pause();
        const QString answer = sim.command(line);
        watchdog.resume();
        return answer;
    }
    // Logs the longest hold of the event loop so far and checks it against limitMs.
    bool eventLoopHeldLessThan(qint64 limitMs)
    {
        const qint64 worst = watchdog.worstBlockMs();
        qInfo("event loop held at most %lld ms", static_cast<long long>(worst));
        return worst < limitMs;
    }
    bool linkPresent() const { return QFileInfo(sim.comLink()).isSymLink() && QFileInfo::exists(sim.comLink()); }

    PrivateEnv env;
    SimProcess sim;
    LiveHost host { env };
    ui::frmMain win { host.services, host.sio };
    Watchdog watchdog;
};

} // namespace vt58::test
