/*
 * Replaces files through the host layer and words its refusals and errors for the user.
 * notARegularFile serves as an early check and replaceFile does the work; both use notAFile, so a
 * link or a device is refused in the same words either way.
 */
#include "SafeFiles.h"

#include "host/ReplaceFile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace vt58::ctl {

namespace {
// A link or anything but a regular file at the name, in a line.
std::string notAFile(const std::string& path, const host::ReplaceFailure& why)
{
    if (why.kind == host::ReplaceFailure::Kind::Link) {
        const std::string to = why.target.empty() ? std::string("somewhere") : why.target;
        return path + " is a symbolic link to " + to
            + ": vt58ctl writes through no link, not even your own, since another user could plant one; give " + to
            + " itself";
    }
    using What = host::ReplaceFailure::What;
    const char* what = why.what == What::Fifo ? "a FIFO"
        : why.what == What::Device            ? "a device"
        : why.what == What::Folder            ? "a folder"
                                              : "a special file";
    return path + " is not a regular file (it is " + what + "): give a file";
}
} // namespace

std::optional<std::string> notARegularFile(const std::string& path, const struct stat& st)
{
    // Only the mode is judged, so st must come from lstat: stat would follow a link and show the
    // mode of its target.
    const auto why = host::notAFileToReplace(path, st.st_mode);
    if (!why)
        return std::nullopt;
    return notAFile(path, *why);
}

std::optional<std::string> replaceFile(const std::string& path, std::string_view text)
{
    const auto failed = host::replaceFile(path, text);
    if (!failed)
        return std::nullopt;
    using Kind = host::ReplaceFailure::Kind;
    switch (failed->kind) {
    case Kind::Link:
    case Kind::NotAFile:
        return notAFile(path, *failed);
    case Kind::Unreadable:
        return "cannot write " + path + ": " + std::strerror(failed->error);
    // The message points beside the file, since what could not be created is the temporary file in
    // its folder.
    case Kind::CannotCreate:
        return "cannot write beside " + path + ": " + std::strerror(failed->error);
    case Kind::CannotWrite:
        // Leaves the switch for the message below, the one that tells the user the old file is
        // unchanged.
        break;
    }
    return "cannot write " + path + ": " + std::strerror(failed->error) + "; the file is as it was";
}

} // namespace vt58::ctl
