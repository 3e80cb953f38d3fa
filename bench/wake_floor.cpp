// The floor of the idle figure with the port open: a program that does nothing but wake on a
// 50 ms timerfd, the least any 50 ms poll costs on this machine.

#include <cstdint>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

int main()
{
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    const itimerspec every50ms { { 0, 50000000 }, { 0, 50000000 } };
    timerfd_settime(fd, 0, &every50ms, nullptr);
    for (;;) {
        std::uint64_t expirations = 0;
        if (::read(fd, &expirations, sizeof expirations) < 0)
            return 1;
    }
}
