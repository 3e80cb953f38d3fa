/*
 * Explains why a user may not open a device and what would change that. accessFacts collects the
 * facts from the system, and adviseAccess turns them into text without asking the system anything
 * itself. Group membership is looked at twice, in the running process and in the group file,
 * because the difference between the two shows that a new login is still due.
 */
#include "diag/Access.h"

#include "host/SmallFile.h"

#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vt58::diag {

namespace {

// The pieces of text between separators.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    // The <= keeps an empty last piece: "a:" gives "a" and "", and an empty text gives one empty
    // piece.
    for (std::size_t at = 0; at <= text.size();) {
        const auto end = std::min(text.find(separator, at), text.size());
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// A group file of a large site stays well under this.
constexpr std::size_t groupFileLimit = 4 << 20;

bool listed(const std::string& groupFile, const std::string& group, const std::string& user)
{
    // A file that cannot be read counts as empty, so it lists nobody.
    const std::string text = host::readSmallFile(groupFile, groupFileLimit).value_or(std::string());
    for (const auto line : split(text, '\n')) {
        const auto fields = split(line, ':');
        // A line holds name, password, group id and members; one with fewer fields is skipped.
        if (fields.size() < 4 || fields[0] != group)
            continue;
        for (const auto member : split(fields[3], ','))
            if (member == user)
                return true;
    }
    return false;
}

bool inProcessGroups(gid_t gid)
{
    // getgroups may leave out the effective group, so it is asked for separately.
    if (::getegid() == gid)
        return true;
    gid_t groups[256];
    const int n = std::max(::getgroups(256, groups), 0);
    return std::find(groups, groups + n, gid) != groups + n;
}

} // namespace

std::string modeText(mode_t mode)
{
    std::string s = S_ISCHR(mode) ? "c" : S_ISBLK(mode) ? "b" : S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : "-";
    const char* letters = "rwxrwxrwx";
    // 0400 is the owner's read bit, and each shift moves one letter on: 0660 gives "rw-rw----".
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
    // Tested before the group file: with the group already in force, neither joining nor a new
    // login would help, so fix stays empty.
    if (f.inGroup) {
        a.why += "; you are in the group " + f.group + ", and still may not open it";
    } else if (f.listedInGroup) {
        a.why += "; you joined the group " + f.group + " after your last login";
        a.fix = "log out and in again (or run: newgrp " + f.group + ") so that the group " + f.group + " counts";
    } else {
        a.why += "; " + f.user + " is not in the group " + f.group;
        // Without -a, usermod -G would take the user out of the other supplementary groups.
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
    // getpwuid may reuse its result, so the name is copied before the next call. An id without an
    // entry is shown as its number.
    const passwd* owner = ::getpwuid(st.st_uid);
    f.owner = owner ? owner->pw_name : std::to_string(st.st_uid);
    const group* g = ::getgrgid(st.st_gid);
    f.group = g ? g->gr_name : std::to_string(st.st_gid);
    const passwd* me = ::getpwuid(::getuid());
    f.user = me ? me->pw_name : std::to_string(::getuid());
    f.inGroup = inProcessGroups(st.st_gid);
    f.listedInGroup = listed(groupFile, f.group, f.user);
    return f;
}

} // namespace vt58::diag
