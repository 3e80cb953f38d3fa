#pragma once
// Why this user may not open a device, from its owner, group and mode, and the fix where one
// exists: the group to join only when that group has read and write access.

#include <optional>
#include <string>

#include <sys/types.h>

namespace vt58::diag {

// What decides the access, as stat, the group file and the process's groups tell it.
struct AccessFacts {
    mode_t mode = 0;
    std::string owner;
    std::string group;
    gid_t gid = 0;
    std::string user;
    // The process has the group now.
    bool inGroup = false;
    // The group file lists the user in the group: it counts from the next login.
    bool listedInGroup = false;
};

struct AccessAdvice {
    // "owner root, group dialout, mode crw-rw----; you are not in the group dialout"
    std::string why;
    // A command line or step that fixes it; empty when the user cannot fix it alone.
    std::string fix;
};

AccessAdvice adviseAccess(const AccessFacts& facts);

// The facts of a device for the present user; nothing when it cannot be looked at.
std::optional<AccessFacts> accessFacts(const std::string& device, const std::string& groupFile = "/etc/group");

// "crw-rw----"
std::string modeText(mode_t mode);

} // namespace vt58::diag
