// Figure 5, heap allocations of the poll tick: the real main window on Qt timers and the real
// serial layer, its port open on a pseudo-terminal that this program drives as the module.
// Every operator new of the user-interface thread is counted; the count is read when a tick
// of the poll timer timerPCComm begins (its owner handler, which the window leaves unused)
// and when it ends (a subscriber after the serial port object's), so each tick's own
// allocations are known: idle ticks, ticks that read a reply's bytes, ticks that raise OnComm.

#include "BenchSupport.h"
#include "WindowDriver.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<bool> g_counting { false };
std::atomic<long> g_allocations { 0 };
std::thread::id g_uiThread;

void count()
{
    if (g_counting.load(std::memory_order_relaxed) && std::this_thread::get_id() == g_uiThread)
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t n)
{
    count();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t n, std::align_val_t a)
{
    count();
    void* p = nullptr;
    if (posix_memalign(&p, std::max(sizeof(void*), std::size_t(a)), n ? n : 1) == 0)
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t n)
{
    return allocate(n);
}
void* operator new[](std::size_t n)
{
    return allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    count();
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    count();
    return std::malloc(n ? n : 1);
}
void* operator new(std::size_t n, std::align_val_t a)
{
    return allocateAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a)
{
    return allocateAligned(n, a);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

using namespace vt58;
using window::Control;

namespace {

struct Counts {
    long ticks = 0;
    long allocations = 0;
    long worst = 0;
    void add(long n)
    {
        ++ticks;
        allocations += n;
        worst = std::max(worst, n);
    }
};

} // namespace

int main(int argc, char** argv)
{
    g_uiThread = std::this_thread::get_id();
    QTemporaryDir dir;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("allocs: pseudo-terminal");
        return 1;
    }
    QDir(dir.path()).mkpath("ports");
    QDir(dir.path()).mkpath("config");
    if (symlink(ptsname(master), (dir.path() + "/ports/COM1").toUtf8().constData()) != 0) {
        std::perror("allocs: link");
        return 1;
    }
    qputenv("VT58_PORT_MAP", (dir.path() + "/ports").toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());

    QApplication app(argc, argv);
    bench::WindowDriver driver;
    ui::frmMain& win = driver.window();
    if (!driver.show() || !driver.choose(Control::ComboPort, "COM1") || !driver.choose(Control::Combt, "9600")) {
        std::fprintf(stderr, "allocs: no window or no COM1\n");
        return 1;
    }
    driver.click(Control::cmdOpenPort);
    comm::cComm* oComm = win.logic().oComm();
    if (!oComm || !oComm->PortOpen()) {
        std::fprintf(stderr, "allocs: COM1 did not open\n");
        return 1;
    }

    Counts idle, reading, raising;
    long atStart = 0;
    std::int32_t lenAtStart = 0;
    bool raised = false;
    host::Timer& poll = win.timerPCComm();
    // What a tick costs, so every tick is taken, the idle ones too, as before they were left out.
    poll.setTickNeed(nullptr);
    poll.setOwnerHandler([&] {
        lenAtStart = oComm->DataLen();
        raised = false;
        atStart = g_allocations.load();
    });
    auto onComm = oComm->OnComm.subscribe([&] { raised = true; });
    auto tickEnd = poll.Tick.subscribe([&] {
        const long n = g_allocations.load() - atStart;
        if (raised)
            raising.add(n);
        else if (oComm->DataLen() != lenAtStart)
            reading.add(n);
        else
            idle.add(n);
    });

    // Idle ticks first; then the module answers every 700 ms, a new burst each time.
    const int replies = 12;
    std::atomic<bool> stop { false };
    std::thread module([&] {
        const unsigned char reply[] = { 0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47 };
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        for (int i = 0; i < replies && !stop; ++i) {
            if (::write(master, reply, sizeof reply) != sizeof reply)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
        }
    });
    long loopAllocations = 0;
    long loopTicks = 0;
    QTimer::singleShot(500, [&] {
        loopAllocations = g_allocations.load();
        loopTicks = idle.ticks;
        g_counting = true;
    });
    QTimer::singleShot(2500, [&] {
        loopAllocations = g_allocations.load() - loopAllocations;
        loopTicks = idle.ticks - loopTicks;
    });
    QTimer::singleShot(3000 + replies * 700 + 800, [] { QApplication::quit(); });
    QApplication::exec();
    g_counting = false;
    stop = true;
    module.join();
    poll.setOwnerHandler({});
    close(master);

    std::fprintf(stderr,
        "allocs: idle %ld ticks, %ld allocations; reading %ld ticks, %ld; raising OnComm %ld ticks, %ld (worst %ld); "
        "the whole UI thread while idle: %ld allocations over %ld ticks\n",
        idle.ticks, idle.allocations, reading.ticks, reading.allocations, raising.ticks, raising.allocations,
        raising.worst, loopAllocations, loopTicks);
    const long worst = std::max({ idle.worst, reading.worst, raising.worst });
    const auto per = [](const Counts& c) { return bench::fixed(c.ticks ? double(c.allocations) / c.ticks : 0.0, 2); };
    bench::printRow("5 Poll tick, heap allocations per tick: idle / reading / raising OnComm ("
            + std::to_string(idle.ticks) + "/" + std::to_string(reading.ticks) + "/" + std::to_string(raising.ticks)
            + " ticks)",
        per(idle) + " / " + per(reading) + " / " + per(raising),
        "whole UI thread idle: " + bench::fixed(loopTicks ? double(loopAllocations) / loopTicks : 0.0, 2) + " per tick",
        "-", "none", worst == 0 && reading.ticks > 0 && raising.ticks > 0);
    return 0;
}
