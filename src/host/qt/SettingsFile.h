#pragma once
// The settings file on the disk, read and replaced only as a regular file: a FIFO, a device
// node or a folder at its path (or at the end of a link there) is never opened or written,
// and a file that its owner made read-only is left alone. A link to a regular file is the
// user's own choice and is written through.

#include <functional>
#include <string>

namespace vt58::host::qt {

class SettingsFile {
public:
    // Larger than any settings file the program writes by far; a bigger one is not read.
    static constexpr long long MaxBytes = 4 << 20;

    explicit SettingsFile(std::string path)
        : m_path(std::move(path))
    {
    }
    const std::string& path() const { return m_path; }

    struct Read {
        enum Status { Ok, Missing, NotRegular, TooLarge, Failed } status = Missing;
        std::string text;
        // Why, for a line on standard error; empty for Ok and Missing.
        std::string problem;
    };
    Read read() const;

    // The steps of one replacement that a caller reaches into: the name of the new file once
    // it exists (so that a caller giving up can remove it), its fsync (slowed by tests), and
    // the last word before the rename.
    struct Hooks {
        std::function<void(const std::string& tempPath)> created;
        std::function<int(int fd)> sync;
        std::function<bool()> commit;
    };
    // Writes text to a new file beside the target and renames it over the target, which keeps
    // its mode. Returns an empty text when done, else why not.
    std::string replace(const std::string& text, const Hooks& hooks) const;

private:
    std::string m_path;
};

} // namespace vt58::host::qt
