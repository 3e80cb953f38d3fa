#pragma once
// How vt58ctl writes a whole file (a profile): a temporary file of a random name beside it,
// renamed over it once complete, so that no planted link is followed and no fixed name raced.

#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace vt58::ctl {

// Why what path names is not a file vt58ctl writes to, from its lstat: a link (naming where
// it leads, which the user may give instead), or anything but a regular file. Nothing for a
// regular file.
std::optional<std::string> notARegularFile(const std::string& path, const struct stat& st);

// Replaces path with text, keeping the mode of the file it replaces (0666 less the umask for
// a new one). Refuses a path that exists and is not a regular file. Why it failed, or nothing.
std::optional<std::string> replaceFile(const std::string& path, std::string_view text);

} // namespace vt58::ctl
