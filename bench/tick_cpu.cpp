// Figure 5, CPU per poll tick: the serial port object's tick on the real serial layer over a
// pseudo-terminal, idle and reading a 7-byte reply, against the floor of any poll: one
// non-blocking read() of the same empty terminal. A tick here is delivered by hand, so only
// the tick's own work is timed. The goal follows from the idle figure: 20 ticks a second
// within 0.1 % of a core leaves 50 µs a tick.

#include "comm/PortMap.h"
#include "comm/TermiosSerial.h"
#include "comm/cComm.h"
#include "host/qt/QtClock.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace vt58;

namespace {

class HandTimer : public host::Timer {
public:
    ~HandTimer() override { markReleased(); }
    void setInterval(int ms) override { m_interval = ms; }
    int interval() const override { return m_interval; }
    void setEnabled(bool on) override { m_enabled = on; }
    bool enabled() const override { return m_enabled; }
    void fire() { deliverTick(); }

private:
    int m_interval = 0;
    bool m_enabled = false;
};

// A terminal pair with the slave published as COM1 of a private map, and the port open on it.
struct Rig {
    Rig()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        grantpt(master);
        unlockpt(master);
        QDir(dir.path()).mkpath("ports");
        QDir(dir.path()).mkpath("lock");
        const QString link = dir.path() + "/ports/COM1";
        if (symlink(ptsname(master), link.toUtf8().constData()) != 0)
            std::perror("tick: link");
        sio = std::make_unique<comm::TermiosSerial>(
            comm::PortMap::fromDirectory((dir.path() + "/ports").toStdString()), (dir.path() + "/lock").toStdString());
        port = std::make_unique<comm::cComm>(*sio, clock);
        port->InitObject(timer);
        opened = port->OpenComm(1, 9600, 0, 0) == comm::cComm::Opened;
    }
    ~Rig()
    {
        port.reset();
        sio.reset();
        close(master);
    }

    QTemporaryDir dir;
    int master = -1;
    host::qt::QtClock clock;
    HandTimer timer;
    std::unique_ptr<comm::TermiosSerial> sio;
    std::unique_ptr<comm::cComm> port;
    bool opened = false;
};

void BM_PollTickIdle(benchmark::State& state)
{
    Rig rig;
    if (!rig.opened) {
        state.SkipWithError("COM1 did not open");
        return;
    }
    for (auto _ : state)
        rig.timer.fire();
}
BENCHMARK(BM_PollTickIdle);

void BM_PollTickReading(benchmark::State& state)
{
    Rig rig;
    if (!rig.opened) {
        state.SkipWithError("COM1 did not open");
        return;
    }
    const unsigned char reply[] = { 0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47 };
    for (auto _ : state) {
        state.PauseTiming();
        if (::write(rig.master, reply, sizeof reply) != sizeof reply)
            state.SkipWithError("write");
        // The terminal hands the bytes over through a worker; wait until they wait to be read.
        rig.sio->waitForInput(1, 100);
        if (rig.port->DataLen() > comm::cComm::RecvBufSize - 64)
            rig.port->DiscardData();
        state.ResumeTiming();
        rig.timer.fire();
    }
}
BENCHMARK(BM_PollTickReading);

void BM_BareRead(benchmark::State& state)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    const int fd = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    unsigned char buf[1024];
    for (auto _ : state)
        benchmark::DoNotOptimize(::read(fd, buf, sizeof buf));
    close(fd);
    close(master);
}
BENCHMARK(BM_BareRead);

} // namespace

BENCHMARK_MAIN();
