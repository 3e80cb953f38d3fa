// The adapter pulled and plugged again, and a port that another program holds, against the
// simulator: the window neither crashes nor holds its event loop for 100 ms, and once the
// adapter is back "关闭" and "打开" reconnect and the next read is answered.

#include "FaultRig.h"

#include <QProcess>

using namespace vt58;
using test::FaultRig;
using window::Control;

namespace {
using test::MaxBlockMs;

bool unplug(FaultRig& r)
{
    return r.simCommand("unplug").startsWith("ok") && !r.linkPresent();
}

bool plug(FaultRig& r)
{
    return r.simCommand("plug").startsWith("ok") && r.linkPresent();
}

QString startLine(int port, int rate)
{
    return QString("开始检测: COM-%1, 波特率 = %2").arg(port).arg(rate);
}
} // namespace

class TstFaultsUnplug : public QObject {
    Q_OBJECT
private slots:
    void unpluggedWhileOpen_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<bool>("midRequest");
        QTest::newRow("idle") << QStringList() << false;
        QTest::newRow("while the request is answered") << QStringList { "--delay", "300" } << true;
        QTest::newRow("between the halves of a reply") << QStringList { "--split", "300" } << true;
    }
    void unpluggedWhileOpen()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(bool, midRequest);
        FaultRig r(simArgs);
        QVERIFY2(r.sim.started(), qPrintable(r.sim.error()));
        QVERIFY(r.open());
        if (midRequest) {
            r.click(Control::Command8);
            QVERIFY(r.waitForSim("RX", 1));
            if (simArgs.contains("--split"))
                QVERIFY(r.waitForSim("TX", 1));
        }
        QVERIFY(unplug(r));
        r.settle();
        // The window still takes the port for open; a read goes nowhere and nothing comes.
        const int received = r.received();
        r.click(Control::Command8);
        r.settle();
        QCOMPARE(r.received(), received);
        QVERIFY(r.host.dialogs.shown.empty());

        QVERIFY(plug(r));
        QVERIFY(r.reopen());
        QVERIFY(r.exchange(Control::Command8));
        QCOMPARE(r.win.text(Control::CH1), std::string("25.3"));
        QVERIFY(r.eventLoopHeldLessThan(MaxBlockMs));
    }

    // "打开" while the adapter is away fails quietly and can be tried again once it is back.
    void openWhileUnplugged()
    {
        FaultRig r({});
        QVERIFY2(r.sim.started(), qPrintable(r.sim.error()));
        QVERIFY(unplug(r));
        QVERIFY(!r.open());
        QVERIFY(r.win.enabled(Control::cmdOpenPort));
        QVERIFY(!r.win.enabled(Control::cmdClosePort));
        QVERIFY(plug(r));
        QVERIFY(r.open());
        QVERIFY(r.exchange(Control::Command8));
        QVERIFY(r.eventLoopHeldLessThan(MaxBlockMs));
    }

    // Pulled while the detector tries the module's port, plugged in again while it scans the
    // next ones: the scan runs to its end, leaves the port free, and the port then opens.
    void unpluggedMidScan()
    {
        FaultRig r({ "--baud", "38400" });
        QVERIFY2(r.sim.started(), qPrintable(r.sim.error()));
        r.click(Control::Command1);
        QTRY_VERIFY_WITH_TIMEOUT(r.lines().contains(startLine(3, 1200)), 20000);
        QVERIFY(unplug(r));
        // The detector finds the port gone and goes on to the next one.
        QTRY_VERIFY_WITH_TIMEOUT(r.lines().contains(startLine(4, 300)), 20000);
        QVERIFY(plug(r));
        QTRY_VERIFY_WITH_TIMEOUT(r.win.enabled(Control::Command1) && r.lines().contains("检测完成!"), 60000);
        QVERIFY(!r.portOpen());
        QCOMPARE(r.win.text(Control::ComboPort), std::string("COM3"));
        QVERIFY(r.open(7));
        QVERIFY(r.exchange(Control::Command8));
        QCOMPARE(r.win.text(Control::CH1), std::string("25.3"));
        QVERIFY(r.eventLoopHeldLessThan(MaxBlockMs));
    }

    // Another program has the port before "打开": the window stays closed without a fuss,
    // leaves the other program's hold alone, and opens once the port is free.
    void portTakenByAnotherProgram_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("flock on the device") << "flock";
        QTest::newRow("lock file of a live program") << "lock file";
    }
    void portTakenByAnotherProgram()
    {
        QFETCH(QString, how);
        FaultRig r({});
        QVERIFY2(r.sim.started(), qPrintable(r.sim.error()));
        // The other program holds on until its input is closed.
        QProcess other;
        QString lockFile;
        if (how == "flock") {
            other.start("flock", { "--exclusive", r.sim.ttyPath(), "sh", "-c", "echo held; read x" });
            r.watchdog.pause();
            QVERIFY(other.waitForReadyRead(5000));
            r.watchdog.resume();
        } else {
            other.start("sh", { "-c", "echo held; read x" });
            r.watchdog.pause();
            QVERIFY(other.waitForReadyRead(5000));
            r.watchdog.resume();
            lockFile = QString::fromStdString(r.env.lock()) + "/LCK.." + r.sim.ttyPath().mid(5).replace('/', '_');
            QFile f(lockFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QString("%1\n").arg(other.processId(), 10).toLatin1());
        }

        QVERIFY(!r.open());
        QVERIFY(r.win.enabled(Control::cmdOpenPort));
        QVERIFY(r.host.dialogs.shown.empty());
        if (!lockFile.isEmpty())
            QVERIFY(QFile::exists(lockFile));

        other.closeWriteChannel();
        r.watchdog.pause();
        QVERIFY(other.waitForFinished());
        r.watchdog.resume();
        QVERIFY(r.open());
        QVERIFY(r.exchange(Control::Command8));
        QCOMPARE(r.win.text(Control::CH1), std::string("25.3"));
        QVERIFY(r.eventLoopHeldLessThan(MaxBlockMs));
    }
};

QTEST_MAIN(TstFaultsUnplug)
#include "tst_faults_unplug.moc"
