// The serial port object end to end: real Qt timers, the Linux serial layer and a
// pseudo-terminal playing the module.

#include "CpuWait.h"
#include "Pty.h"
#include "codec/Module1.h"
#include "comm/TermiosSerial.h"
#include "comm/cComm.h"
#include "host/qt/QtClock.h"
#include "host/qt/QtTimer.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace vt58;
using codec::Bytes;
using comm::cComm;
using comm::PortMap;
using comm::TermiosSerial;
using test::PrivatePortMap;
using test::Pty;
using test::waitedForCpuMs;

namespace {
double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Times this thread went to sleep, each ended by a wake-up: every poll tick wakes it once. Being
// put off the processor by other work on a loaded machine is no wake-up of ours and not counted.
long wakeUps()
{
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// Runs the event loop for ms with nothing else waking it (QTest::qWait wakes every 10 ms).
void runLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The serial port object on the Linux serial layer and a Qt timer, with COM1 a pseudo-terminal,
// logging when each poll tick is taken.
struct LiveRig {
    LiveRig()
    {
        ports.link(1, module.slavePath());
        comm.InitObject(timer);
        tick = timer.Tick.subscribe([this] {
            tickAt.push_back(nowMs());
            waitedAt.push_back(waitedForCpuMs());
        });
        onComm = comm.OnComm.subscribe([this] { commAt.push_back(nowMs()); });
    }
    // Opens COM1; the grid of poll ticks starts here.
    bool open()
    {
        const double before = nowMs();
        const bool ok = comm.OpenComm(1, 9600, 0, 0) == 0;
        gridMs = (before + nowMs()) / 2 + cComm::PollIntervalMs;
        return ok;
    }
    // Runs the event loop until done() holds after a tick, or timeoutMs; without the waits
    // of QTest::qWait, which would hold ticks up.
    bool runLoopUntil(const std::function<bool()>& done, int timeoutMs)
    {
        QEventLoop loop;
        auto check = timer.Tick.subscribe([&] {
            if (done())
                loop.quit();
        });
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        return done();
    }
    // How far t lies from the nearest tick of the grid, in ms.
    double offGrid(double t) const
    {
        const double into = std::fmod(t - gridMs + 1000 * cComm::PollIntervalMs, cComm::PollIntervalMs);
        return std::min(into, cComm::PollIntervalMs - into);
    }
    // How long the thread waited for a processor before tick i since the moment it had
    // waited `since` ms in all (the tick before, by default).
    double heldBefore(std::size_t i, double since = -1) const
    {
        if (since < 0)
            since = i > 0 ? waitedAt[i - 1] : waitedAt[0];
        return waitedAt[i] - since;
    }
    Pty module;
    PrivatePortMap ports;
    QTemporaryDir locks;
    TermiosSerial sio { PortMap::fromEnvironment(), locks.path().toStdString() };
    host::qt::QtClock clock;
    host::qt::QtTimer timer;
    cComm comm { sio, clock };
    double gridMs = 0;
    std::vector<double> tickAt;
    std::vector<double> waitedAt; // waitedForCpuMs() at each tick
    std::vector<double> commAt;
    host::Event<>::Subscription tick;
    host::Event<>::Subscription onComm;
};

const Bytes reply = *codec::GetByteArrForHexString("01 03 02 00 05 78 47", " ");
} // namespace

class TstCCommPty : public QObject {
    Q_OBJECT
private slots:
    void listsTheMappedPortsThatOpen()
    {
        Pty one, three;
        PrivatePortMap ports;
        QVERIFY(ports.link(1, one.slavePath()));
        QVERIFY(ports.link(2, "/dev/ttyUSB-missing-device"));
        QVERIFY(ports.link(3, three.slavePath()));
        QTemporaryDir locks;
        TermiosSerial sio(PortMap::fromEnvironment(), locks.path().toStdString());
        TermiosSerial other(PortMap::fromEnvironment(), locks.path().toStdString());
        QCOMPARE(other.sio_open(3), 0);
        host::qt::QtClock clock;
        host::qt::QtTimer timer;
        cComm comm(sio, clock);
        comm.InitObject(timer);

        std::vector<std::int32_t> list;
        QCOMPARE(comm.GetComPortList(list), 1);
        QCOMPARE(list.size(), std::size_t(100));
        QCOMPARE(list[0], 1);
        QCOMPARE(list[1], 0);
        QVERIFY(!sio.isOpen(1));

        QCOMPARE(other.sio_close(3), 0);
        QCOMPARE(comm.GetComPortList(list), 2);
        QCOMPARE(list[1], 3);
    }

    void aRequestAndItsReplyOverAPty()
    {
        Pty module;
        QVERIFY(module.ok());
        PrivatePortMap ports;
        QVERIFY(ports.link(1, module.slavePath()));
        QTemporaryDir locks;
        TermiosSerial sio(PortMap::fromEnvironment(), locks.path().toStdString());
        host::qt::QtClock clock;
        host::qt::QtTimer timer;
        cComm comm(sio, clock);
        comm.InitObject(timer);
        int onComm = 0;
        auto sub = comm.OnComm.subscribe([&] { ++onComm; });

        QCOMPARE(comm.OpenComm(1, 9600, 0, 0), 0);
        QVERIFY(comm.PortOpen());
        QCOMPARE(sio.sio_getbaud(1), 9600);
        std::uint32_t writeTimeout = 0;
        QCOMPARE(sio.sio_GetWriteTimeouts(1, writeTimeout), 0);
        QCOMPARE(writeTimeout, 100u);

        Bytes request = *codec::GetByteArrForHexString("01 03 00 03 00 01", " ");
        codec::appendCRC(request);
        comm.SendData(request);
        QCOMPARE(codec::GetHEXString(module.read(9, 500)), std::string("01 03 00 03 00 01 74 0A"));

        const Bytes reply = *codec::GetByteArrForHexString("01 03 02 00 05 78 47", " ");
        QVERIFY(module.write(reply));
        QTRY_COMPARE(onComm, 1);
        QCOMPARE(comm.DataLen(), 7);
        QCOMPARE(comm.GetData(), reply);
        QCOMPARE(comm.DataLen(), 0);

        comm.CloseComm();
        QVERIFY(!sio.isOpen(1));
        QCOMPARE(onComm, 1);
    }

    // With the port open and the line quiet the poll timer takes no tick and the thread is not
    // woken; a reply is read by the tick on the grid at or after its arrival, its OnComm comes
    // as ever, and then the line is quiet again.
    void aQuietLineCostsNoWakeUps()
    {
        LiveRig r;
        QVERIFY(r.module.ok());
        QVERIFY(r.open());
        QVERIFY(r.timer.enabled());
        runLoopFor(120);
        const long before = wakeUps();
        runLoopFor(500);
        const long woken = wakeUps() - before;
        QVERIFY2(woken <= 3, qPrintable(QString("%1 wake-ups in 500 ms").arg(woken)));
        QVERIFY(r.tickAt.empty());

        double sent = 0, waitedAtSend = 0;
        QTimer::singleShot(17, Qt::PreciseTimer, [&] {
            r.module.write(reply);
            sent = nowMs();
            waitedAtSend = waitedForCpuMs();
        });
        QVERIFY(r.runLoopUntil([&] { return !r.commAt.empty(); }, 2000));
        QVERIFY(r.tickAt.size() >= 3);
        // A tick may be late by the time the thread waited for a processor, never early.
        const double slack = 2 + r.heldBefore(0, waitedAtSend);
        QVERIFY2(r.tickAt[0] >= sent - 1 && r.tickAt[0] < sent + cComm::PollIntervalMs + slack,
            qPrintable(QString("read %1 ms after the write").arg(r.tickAt[0] - sent)));
        for (std::size_t i = 0; i < r.tickAt.size(); ++i) {
            const double held = i == 0 ? r.heldBefore(0, waitedAtSend) : r.heldBefore(i);
            QVERIFY2(r.offGrid(r.tickAt[i]) < 2 + held,
                qPrintable(QString("a tick %1 ms off the grid, %2 ms held").arg(r.offGrid(r.tickAt[i])).arg(held)));
        }
        QCOMPARE(r.comm.GetData(), reply);
        const std::size_t ticks = r.tickAt.size();
        runLoopFor(300);
        QCOMPARE(r.tickAt.size(), ticks);
    }

    // A port that can no longer be read is not watched: a hung-up descriptor stays readable, and
    // a closed one may be given to the next file opened.
    void aPortThatCannotBeReadIsNotWatched_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("hung up") << "hang-up";
        QTest::newRow("closed while the timer sleeps") << "close";
        QTest::newRow("closed, and its number taken by a file") << "close, reuse";
    }
    void aPortThatCannotBeReadIsNotWatched()
    {
        QFETCH(QString, what);
        LiveRig r;
        QVERIFY(r.open());
        runLoopFor(120);
        QVERIFY(r.timer.asleep());
        int reuse = -1;
        if (what == "hang-up") {
            r.module.closeMaster();
        } else {
            r.comm.CloseComm();
            if (what.endsWith("reuse"))
                reuse = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
        }
        runLoopFor(120);
        const long before = wakeUps();
        runLoopFor(400);
        const long woken = wakeUps() - before;
        if (reuse >= 0)
            ::close(reuse);
        QVERIFY2(woken <= 3, qPrintable(QString("%1 wake-ups in 400 ms").arg(woken)));
        QVERIFY(r.tickAt.size() <= 1);
        QCOMPARE(r.sio.isLost(1), what == "hang-up");
    }

    // Bytes that came while the event loop was held past a grid point are read by the overdue
    // tick as soon as the loop runs again, as a timer that ticks throughout would.
    void aTickHeldUpByTheLoopIsTakenAtOnce()
    {
        LiveRig r;
        QVERIFY(r.open());
        runLoopFor(120);
        QVERIFY(r.timer.asleep());
        // From 10 ms after a grid point to 25 ms before the next but one.
        const double from = r.gridMs + std::ceil((nowMs() - r.gridMs) / 50 + 1) * 50 + 10;
        double released = 0, waitedAtRelease = 0;
        QTimer::singleShot(int(from - nowMs()), Qt::PreciseTimer, [&] {
            r.module.write(reply);
            while (nowMs() < from + 65) { }
            released = nowMs();
            waitedAtRelease = waitedForCpuMs();
        });
        QVERIFY(r.runLoopUntil([&] { return !r.tickAt.empty(); }, 2000));
        QVERIFY(released > 0);
        const double held = r.heldBefore(0, waitedAtRelease);
        QVERIFY2(r.tickAt[0] - released < 5 + held,
            qPrintable(
                QString("read %1 ms after the loop ran again, %2 ms held").arg(r.tickAt[0] - released).arg(held)));
        QTRY_COMPARE(r.commAt.size(), std::size_t(1));
        QCOMPARE(r.comm.GetData(), reply);
    }
};

QTEST_GUILESS_MAIN(TstCCommPty)
#include "tst_ccomm_pty.moc"
