#pragma once
// Who holds a serial device: the process its lock file names, and every process that has it
// open; so that a program which cannot open a port can say which program to close.

#include <string>
#include <vector>

namespace vt58::diag {

// The system's device, process and lock folders, movable so that a test can lay out its own.
struct SystemDirs {
    std::string devDir = "/dev";
    std::string procDir = "/proc";
    std::string lockDir = "/run/lock";
};

struct PortHolder {
    long pid; // 0: a lock file that names no process yet, or cannot be read
    std::string command; // the process's name, empty when it cannot be read
    std::string how; // "lock file /run/lock/LCK..ttyUSB0" or "open file"
};

// realDevice is the device's path with every link resolved. This process is never named. The lock
// file is judged as the serial layer judges it: one it takes over names no holder; notes, when
// given, get that, and what could not be verified.
std::vector<PortHolder> portHolders(
    const SystemDirs& dirs, const std::string& realDevice, std::vector<std::string>* notes = nullptr);

// The names in a folder, sorted, without those that begin with a dot; none when it cannot be read.
std::vector<std::string> entries(const std::string& dir);
// The first line of a file; empty when it cannot be read.
std::string firstLine(const std::string& file);

} // namespace vt58::diag
