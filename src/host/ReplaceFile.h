#pragma once
// A whole file replaced as a careful Unix program does it: what the name holds now is looked at
// without following it, the new text goes to a temporary file of a random name beside it, and
// that is renamed over the name once it is on the disk. A planted link or FIFO is never opened.

#include <optional>
#include <string>
#include <string_view>

namespace vt58::host {

struct ReplaceFailure {
    enum class Kind {
        Link, // the name is a symbolic link (to target): never written through, not even one's own
        NotAFile, // the name is a folder, FIFO, device or socket (what)
        Unreadable, // the name could not be looked at (error)
        CannotCreate, // no temporary file beside it (error)
        CannotWrite, // the text did not reach the disk, or the rename failed (error); the file is as it was
    };
    enum class What { Folder, Fifo, Device, Socket, Other };
    Kind kind = Kind::CannotWrite;
    What what = What::Other;
    int error = 0;
    std::string target;
};

// Replaces path with text, keeping the mode of the file it replaces (0666 less the umask for
// a new one). Nothing when it is done.
std::optional<ReplaceFailure> replaceFile(const std::string& path, std::string_view text);

// What a file that is not a regular one is, from its st_mode.
ReplaceFailure::What kindOf(unsigned mode);

// Why what is at path (as lstat saw it, st_mode) is not a file to replace; nothing for a
// regular file.
std::optional<ReplaceFailure> notAFileToReplace(const std::string& path, unsigned mode);

} // namespace vt58::host
