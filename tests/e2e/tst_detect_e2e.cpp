// Auto-detect in the real main window against the simulator on a pseudo-terminal published as
// COM2, with real Qt timers and the real serial layer; only pseudo-terminals are seen.

#include "LiveHost.h"
#include "SimProcess.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace vt58;
using window::Control;

namespace {

struct Live {
    explicit Live(const QStringList& simArgs)
        : sim(simArgs + QStringList { "--com", "2" }, env.ports())
    {
    }
    bool show()
    {
        win.showWindow();
        return QTest::qWaitForWindowActive(&win);
    }
    // Tab from the first control until the auto-detect button has the focus, then Space.
    bool pressAutoDetectWithKeys()
    {
        QWidget* button = win.control(Control::Command1);
        for (int i = 0; i <= window::controlCount && QApplication::focusWidget() != button; ++i)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &win, Qt::Key_Tab);
        if (QApplication::focusWidget() != button)
            return false;
        QTest::keyClick(button, Qt::Key_Space);
        return true;
    }
    QStringList lines() const
    {
        return QString::fromStdString(win.text(Control::txtMonitor)).split("\r\n", Qt::SkipEmptyParts);
    }
    bool runOver() const { return win.enabled(Control::Command1) && lines().contains("检测完成!"); }
    // The port can be taken by another program: nothing of this one holds it.
    bool portFree()
    {
        comm::TermiosSerial other(comm::PortMap::fromEnvironment(), env.lock());
        const bool free = other.sio_open(2) == 0;
        other.sio_close(2);
        return free;
    }

    test::PrivateEnv env;
    test::SimProcess sim;
    test::LiveHost host { env };
    ui::frmMain win { host.services, host.sio };
};

QString startLine(int p, int r)
{
    return QString("开始检测: COM-%1, 波特率 = %2").arg(p).arg(r);
}
QString endLine(int p, int r, bool ok)
{
    return QString("完成检测: COM-%1, 波特率 = %2, %3").arg(p).arg(r).arg(ok ? "通讯正常" : "通讯超时");
}

} // namespace

class TstDetectE2e : public QObject {
    Q_OBJECT
private slots:
    void findsTheModuleAtItsRate_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<QStringList>("more");
        QTest::newRow("600") << 600 << QStringList();
        QTest::newRow("600, slow turnaround") << 600 << QStringList({ "--turnaround", "300" });
        QTest::newRow("9600") << 9600 << QStringList();
        QTest::newRow("38400") << 38400 << QStringList();
    }
    void findsTheModuleAtItsRate()
    {
        QFETCH(int, rate);
        QFETCH(QStringList, more);
        Live live(QStringList({ "--baud", QString::number(rate) }) + more);
        QVERIFY2(live.sim.started(), qPrintable(live.sim.error()));
        QVERIFY(live.show());
        QCOMPARE(live.win.text(Control::ComboPort), std::string("COM2"));
        QVERIFY(live.pressAutoDetectWithKeys());
        QVERIFY(!live.win.enabled(Control::Command1));
        QTRY_VERIFY_WITH_TIMEOUT(live.runOver(), 30000);

        // COM1 has no device; COM2 stays silent below the module's rate and answers at it.
        const QStringList lines = live.lines();
        const auto first = lines.indexOf(startLine(1, 300));
        QVERIFY(first >= 0);
        QStringList expected = { startLine(1, 300), endLine(1, 300, false) };
        for (int r : { 300, 600, 1200, 2400, 4800, 9600, 19200, 38400 }) {
            if (r == rate)
                break;
            expected << startLine(2, r) << endLine(2, r, false);
        }
        expected << startLine(2, rate) << "收到: ";
        QCOMPARE(lines.mid(first, expected.size()), expected);
        QVERIFY(lines.at(first + expected.size()).startsWith("    "));
        QCOMPARE(lines.mid(first + expected.size() + 1), QStringList({ endLine(2, rate, true), "检测完成!" }));
        QCOMPARE(live.win.text(Control::ComboPort), std::string("COM2"));
        QCOMPARE(QString::fromStdString(live.win.text(Control::Combt)), QString::number(rate));
        QVERIFY(live.portFree());

        // "打开" at the rate found, and a read gets its answer.
        static_cast<QPushButton*>(live.win.control(Control::cmdOpenPort))->click();
        QVERIFY(live.win.logic().oComm()->PortOpen());
        live.win.setText(Control::Slaveaddr, "1");
        static_cast<QPushButton*>(live.win.control(Control::Command8))->click();
        QTRY_COMPARE_WITH_TIMEOUT(live.win.text(Control::CH1), std::string("25.3"), 5000);
    }

    // Noise on the line during the attempt at 300 (the module listens at 9600) fails the CRC
    // check: it is no answer, the monitor shows nothing of it, and the run finds 9600.
    void noiseDuringAnAttemptIsNoAnswer()
    {
        Live live({ "--baud", "9600" });
        QVERIFY2(live.sim.started(), qPrintable(live.sim.error()));
        QVERIFY(live.show());
        auto* pane = qobject_cast<QPlainTextEdit*>(live.win.control(Control::txtMonitor));
        QString injected;
        bool posted = false;
        QObject::connect(pane, &QPlainTextEdit::textChanged, &live.win, [&] {
            if (posted || !live.lines().contains(startLine(2, 300)))
                return;
            posted = true;
            QTimer::singleShot(100, &live.win, [&] { injected = live.sim.command("inject 55 AA 13 37 FF 00 81"); });
        });
        QVERIFY(live.pressAutoDetectWithKeys());
        QTRY_VERIFY_WITH_TIMEOUT(live.runOver(), 30000);
        QVERIFY2(injected.startsWith("ok inject"), qPrintable(injected));
        const QStringList lines = live.lines();
        QVERIFY(lines.contains(endLine(2, 300, false)));
        QCOMPARE(lines.count("收到: "), 1);
        QVERIFY(!lines.join(' ').contains("55 AA 13"));
        QCOMPARE(lines.mid(lines.size() - 2), QStringList({ endLine(2, 9600, true), "检测完成!" }));
        QCOMPARE(live.win.text(Control::ComboPort), std::string("COM2"));
        QCOMPARE(live.win.text(Control::Combt), std::string("9600"));
    }

    // The window closes while the detector's tick is inside pending-event processing, the
    // port open or about to be opened: the port is given back and nothing runs afterwards.
    void closedMidScan_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::newRow("between close and open") << 0;
        QTest::newRow("while the port waits for an answer") << 500;
    }
    void closedMidScan()
    {
        QFETCH(int, delayMs);
        const QString trigger = startLine(2, 300);
        Live live({ "--baud", "600" });
        QVERIFY2(live.sim.started(), qPrintable(live.sim.error()));
        QVERIFY(live.show());
        auto* pane = qobject_cast<QPlainTextEdit*>(live.win.control(Control::txtMonitor));
        QVERIFY(pane);
        bool posted = false;
        QObject::connect(pane, &QPlainTextEdit::textChanged, &live.win, [&] {
            if (posted || !live.lines().contains(trigger))
                return;
            posted = true;
            // At once: handled by the detector's own pending-event processing after the close.
            if (delayMs == 0)
                QMetaObject::invokeMethod(
                    &live.win, [&] { live.win.close(); }, Qt::QueuedConnection);
            else
                QTimer::singleShot(delayMs, &live.win, [&] { live.win.close(); });
        });
        QVERIFY(live.pressAutoDetectWithKeys());
        QTRY_VERIFY_WITH_TIMEOUT(live.win.logic().released(), 10000);
        QVERIFY(live.portFree());
        const QStringList lines = live.lines();
        // Longer than any interval the scan arms: a tick left behind would show within it.
        QTest::qWait(1500);
        QCOMPARE(live.lines(), lines);
        QVERIFY(live.portFree());
        QVERIFY(QDir(QString::fromStdString(live.env.lock())).entryList(QDir::Files).isEmpty());
    }
};

QTEST_MAIN(TstDetectE2e)
#include "tst_detect_e2e.moc"
