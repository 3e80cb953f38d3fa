#pragma once
// Where the pre-flight check looks: the system's device, process, lock and udev folders,
// movable so that a test can lay out a system of its own.

#include "diag/PortHolders.h"

#include <string>
#include <vector>

namespace vt58::ctl {

struct DoctorSystem : diag::SystemDirs {
    std::string byIdDir = "/dev/serial/by-id";
    std::string sysTtyDir = "/sys/class/tty";
    std::string groupFile = "/etc/group";
    std::vector<std::string> udevRuleDirs
        = { "/etc/udev/rules.d", "/run/udev/rules.d", "/lib/udev/rules.d", "/usr/lib/udev/rules.d" };
    std::vector<std::string> programDirs = { "/usr/bin", "/usr/sbin", "/bin", "/sbin" };
};

} // namespace vt58::ctl
