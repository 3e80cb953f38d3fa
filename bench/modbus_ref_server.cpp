// The reference of the simulator's speed figure: a Modbus RTU server of a few lines on the
// stock library, station 1, 64 holding registers, serving on a pseudo-terminal as vt58-sim
// does. Prints the terminal's path on its first line, then serves until killed.

#include <modbus.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int main()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("modbus-ref: pseudo-terminal");
        return 1;
    }
    std::printf("%s\n", ptsname(master));
    std::fflush(stdout);
    // The device name is never opened: the library is handed the terminal's master.
    modbus_t* ctx = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
    modbus_mapping_t* map = modbus_mapping_new(0, 0, 64, 0);
    if (!ctx || !map || modbus_set_slave(ctx, 1) != 0 || modbus_set_socket(ctx, master) != 0) {
        std::fprintf(stderr, "modbus-ref: %s\n", modbus_strerror(errno));
        return 1;
    }
    for (;;) {
        std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        const int n = modbus_receive(ctx, query);
        if (n > 0)
            modbus_reply(ctx, query, n, map);
        else if (n < 0 && errno == EIO)
            usleep(10000); // nobody has the terminal open yet
    }
}
