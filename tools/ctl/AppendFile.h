#pragma once
// The one way vt58ctl writes its logs (the apply report, the watch log): a file that rows are
// only ever appended to, each row on the disk before the next is taken.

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

    // Opens or creates the file; the header goes into a new or empty file only. Why it failed
    // (the system's words), or nothing.
    std::optional<std::string> open(const std::string& path, std::string_view header);
    // One row, without its line end; false when it did not reach the disk whole.
    bool append(std::string_view row);
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace vt58::ctl
