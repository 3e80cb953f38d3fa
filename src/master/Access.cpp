/*
 * Explains in words why a device may not be opened and, where group membership would help, what to
 * do about it. accessFacts gathers the device's owner, group and mode and the user's standing in
 * that group; adviseAccess turns those facts into text without asking the system again. Membership
 * is looked up twice, in the running process and in the group file, because the two can differ
 * until a new login.
 */
#include "master/Access.h"

#include <algorithm>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vt58::master {

namespace {

bool listed(const std::string& groupFile, const std::string& group, const std::string& user)
{
    std::ifstream in(groupFile);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> parts;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, ':'))
            parts.push_back(part);
        // A group without members, as in "tty:x:5:", splits into three parts, since getline yields
        // no empty last piece, and is skipped.
        if (parts.size() < 4 || parts[0] != group)
            continue;
        std::stringstream members(parts[3]);
        while (std::getline(members, part, ','))
            if (part == user)
                return true;
    }
    return false;
}

bool inProcessGroups(gid_t gid)
{
    // getgroups may leave out the effective group, so that one is compared first.
    if (::getegid() == gid)
        return true;
    gid_t groups[256];
    const int n = std::max(::getgroups(256, groups), 0);
    return std::find(groups, groups + n, gid) != groups + n;
}

} // namespace

std::string modeText(mode_t mode)
{
    // The mask below starts at the owner's read bit and moves right: 020660 gives "crw-rw----".
    std::string s = S_ISCHR(mode) ? "c" : S_ISBLK(mode) ? "b" : S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : "-";
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        s += (mode & (0400 >> bit)) ? letters[bit] : '-';
    return s;
}

AccessAdvice adviseAccess(const AccessFacts& f)
{
    AccessAdvice a;
    a.why = "owner " + f.owner + ", group " + f.group + ", mode " + modeText(f.mode);
    const bool groupMay = (f.mode & S_IRGRP) && (f.mode & S_IWGRP);
    // Joining root's group would give far more than the port: never offered.
    if (!groupMay || f.gid == 0) {
        a.why += "; only " + f.owner + " may open it";
        return a;
    }
    // Membership the process already holds is not the obstacle, so no fix is set.
    if (f.inGroup) {
        a.why += "; you are in the group " + f.group + ", and still may not open it";
    } else if (f.listedInGroup) {
        a.why += "; you joined the group " + f.group + " after your last login";
        a.fix = "log out and in again (or run: newgrp " + f.group + ") so that the group " + f.group + " counts";
    } else {
        a.why += "; " + f.user + " is not in the group " + f.group;
        a.fix = "sudo usermod -aG " + f.group + " " + f.user + ", then log out and in again (a new login is needed)";
    }
    return a;
}

std::optional<AccessFacts> accessFacts(const std::string& device, const std::string& groupFile)
{
    struct stat st { };
    if (::stat(device.c_str(), &st) != 0)
        return std::nullopt;
    AccessFacts f;
    f.mode = st.st_mode;
    f.gid = st.st_gid;
    const passwd* owner = ::getpwuid(st.st_uid);
    f.owner = owner ? owner->pw_name : std::to_string(st.st_uid);
    const group* g = ::getgrgid(st.st_gid);
    f.group = g ? g->gr_name : std::to_string(st.st_gid);
    // This call may overwrite what the first getpwuid returned; the owner's name is already copied
    // by then.
    const passwd* me = ::getpwuid(::getuid());
    f.user = me ? me->pw_name : std::to_string(::getuid());
    f.inGroup = inProcessGroups(st.st_gid);
    f.listedInGroup = listed(groupFile, f.group, f.user);
    return f;
}

} // namespace vt58::master
