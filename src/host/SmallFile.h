#pragma once
// Small text files of the system (/proc, /sys, /etc/group, lock files) read whole with plain
// system calls: bounded, regular files only, never blocking on a FIFO planted in their place.

#include <cstddef>
#include <optional>
#include <string>

namespace vt58::host {

// The first `limit` bytes of a regular file; nullopt when it cannot be opened or is not a
// regular file, or a read fails (errno set). `followLinks` false refuses a symbolic link at the last step.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit, bool followLinks = true);

// The text up to the first newline (all of it when there is none).
std::string firstLineOf(const std::string& text);

} // namespace vt58::host
