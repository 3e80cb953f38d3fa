// Presses the read buttons in turn, one per cycle, in the main window on real widgets
// offscreen against the simulator with noise and wrong CRCs on the line, and counts the
// replies decoded and dropped and the resident memory at the start and the end.
// VT58_SOAK_CYCLES gives the number of cycles (default 100).

#include "FakeHost.h"
#include "SimProcess.h"
#include "comm/TermiosSerial.h"
#include "host/qt/QtHost.h"
#include "ui/frmMain.h"
#include "window/Operations.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

using namespace vt58;
using window::Control;

namespace {

long residentKiB()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (::sysconf(_SC_PAGESIZE) / 1024) : -1;
}

struct Env {
    Env()
    {
        QDir(dir.path()).mkpath("ports");
        QDir(dir.path()).mkpath("config");
        QDir(dir.path()).mkpath("lock");
        qputenv("VT58_PORT_MAP", (dir.path() + "/ports").toUtf8());
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
    }
    QTemporaryDir dir;
};

} // namespace

class Soak : public QObject {
    Q_OBJECT
private slots:
    void readButtonsInALoop()
    {
        const int cycles
            = qEnvironmentVariableIsSet("VT58_SOAK_CYCLES") ? qEnvironmentVariableIntValue("VT58_SOAK_CYCLES") : 100;
        Env env;
        test::SimProcess sim({ "--com", "3", "--noise", "--bad-crc", "5", "--quiet" }, env.dir.path() + "/ports");
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        host::qt::QtHost qt;
        test::FakeDialogs dialogs;
        host::Services services { qt.clock, qt.pump, qt.timers, dialogs, qt.settings, qt.shell, qt.applicationName() };
        comm::TermiosSerial sio(comm::PortMap::fromEnvironment(), (env.dir.path() + "/lock").toStdString());
        ui::frmMain win(services, sio);
        win.showWindow();
        win.setText(Control::Slaveaddr, "1");
        win.setSelected(Control::Combt, 5);
        auto click = [&](Control c) { qobject_cast<QAbstractButton*>(win.control(c))->click(); };
        click(Control::cmdOpenPort);
        QVERIFY(win.logic().oComm() && win.logic().oComm()->PortOpen());
        comm::cComm& oComm = *win.logic().oComm();
        const auto reads = window::readOperations();

        // The first cycles settle the allocator, the fonts and the widgets' caches.
        long startKiB = 0;
        int decoded = 0, dropped = 0;
        QElapsedTimer elapsed;
        elapsed.start();
        for (int cycle = 0; cycle < cycles; ++cycle) {
            if (cycle == std::min(20, cycles / 10))
                startKiB = residentKiB();
            // The operator clears the pane now and then; it is the only thing meant to grow.
            click(Control::Command23);
            const auto before = oComm.BytesReceived();
            click(reads[std::size_t(cycle) % reads.size()].button);
            // Done when the reply is logged, or when bytes came and the window has taken
            // and dropped them; a request the line lost ends at the deadline.
            auto logged = [&] { return QString::fromStdString(win.text(Control::txtMonitor)).contains("接收: "); };
            const bool done = QTest::qWaitFor(
                [&] {
                    return logged()
                        || (oComm.BytesReceived() >= before + 5 && oComm.DataLen() == 0 && !win.Timer1().enabled());
                },
                2000);
            (logged() ? decoded : dropped) += 1;
            if (!done)
                qWarning("cycle %d: nothing came within 2 s", cycle);
            if ((cycle + 1) % 250 == 0) {
                std::printf(
                    "soak: %d cycles, %d decoded, %d dropped, %ld KiB\n", cycle + 1, decoded, dropped, residentKiB());
                std::fflush(stdout);
            }
        }
        const long endKiB = residentKiB();
        std::printf("soak: cycles done %d, replies decoded %d, replies dropped %d, resident memory %ld KiB after "
                    "the first cycles, %ld KiB at the end (%+ld KiB), %.1f s\n",
            cycles, decoded, dropped, startKiB, endKiB, endKiB - startKiB, double(elapsed.elapsed()) / 1000);
        std::fflush(stdout);
        QCOMPARE(decoded + dropped, cycles);
        QVERIFY(decoded > 0);
    }
};

QTEST_MAIN(Soak)
#include "soak.moc"
