#pragma once
// The one way vt58ctl writes its logs (the apply report, the watch log): a regular file that
// rows are only ever appended to, each row whole and on the disk before the next is taken.
// No link is followed and nothing but a regular file is opened, so that another user cannot
// steer the rows into a file of theirs, nor a FIFO hold the program.

#include <optional>
#include <string>
#include <string_view>

namespace vt58::ctl {

class AppendFile {
public:
    AppendFile() = default;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    // Opens or creates the file. The header goes in with the first row, into an empty file
    // only. Why it failed, naming the file, or nothing.
    std::optional<std::string> open(const std::string& path, std::string_view header);
    // One row, without its line end, in one write while the file is locked (flock) against
    // other writers; on a line of its own even when the file does not end in one. A row that
    // does not go in whole is taken back out. Why it failed, naming the file, or nothing.
    std::optional<std::string> append(std::string_view row);
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    std::string m_path;
    std::string m_header;
};

} // namespace vt58::ctl
