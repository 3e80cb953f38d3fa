#pragma once
// The main window on real widgets offscreen, the real serial layer and Qt timers, and the
// simulator published as COM3 in a private port map; with a watchdog that measures the
// longest time the event loop went without running its timers.

#include "LiveHost.h"
#include "SimProcess.h"
#include "Watchdog.h"
#include "ui/frmMain.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QtTest>

namespace vt58::test {

// Positions in the PC baud-rate list.
constexpr int Pc9600 = 5;
constexpr int Pc115200 = 11;

struct FaultRig {
    explicit FaultRig(const QStringList& simArgs)
        : sim(simArgs + QStringList { "--com", "3", "--seed", "58" }, env.ports())
    {
        win.showWindow();
        win.setText(window::Control::Slaveaddr, "1");
        watchdog.start();
    }
    void click(window::Control c) { qobject_cast<QAbstractButton*>(win.control(c))->click(); }
    bool open(int pcBaud = Pc9600)
    {
        win.setSelected(window::Control::Combt, pcBaud);
        click(window::Control::cmdOpenPort);
        return portOpen();
    }
    bool portOpen() { return win.logic().oComm() && win.logic().oComm()->PortOpen(); }
    // "关闭" then "打开", as the operator reconnects.
    bool reopen(int pcBaud = Pc9600)
    {
        click(window::Control::cmdClosePort);
        return !portOpen() && open(pcBaud);
    }
    QStringList lines() const
    {
        return QString::fromStdString(win.text(window::Control::txtMonitor)).split("\r\n", Qt::SkipEmptyParts);
    }
    int received() const { return int(lines().count("接收: ")); }
    int sent() const { return int(lines().count("发送: ")); }
    // Presses a button and waits until a reply has been taken and logged.
    bool exchange(window::Control button, int timeoutMs = 3000)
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
