#pragma once
// Files written as a careful Unix program writes them: a new file of a random name that no
// planted link or earlier file can stand in for, written whole, then renamed into place.

#include <string>
#include <string_view>
#include <sys/types.h>

namespace vt58::host {

// A new file ".BASE.XXXXXXXX" in folder (O_CREAT|O_EXCL|O_NOFOLLOW), mode 0600 until the
// caller sets the final one; -1 with errno set.
int createTemporary(const std::string& folder, const std::string& base, std::string& name);
// All of text, across short writes and signals; false with errno set.
bool writeAll(int fd, std::string_view text);
// The umask, read without setting it: a change would be seen by other threads.
mode_t currentUmask();
// The folder of a path ("." for a bare name, "/" for one at the root).
std::string folderOf(const std::string& path);

} // namespace vt58::host
