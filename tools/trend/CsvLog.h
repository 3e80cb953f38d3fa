#pragma once
// The trend's log: samples appended as CSV rows, each one whole write on the disk before the
// next, so that a crash or a kill loses no row and leaves no half row behind.

#include "record/Sample.h"

#include <optional>
#include <string>

namespace vt58::trend {

class CsvLog {
public:
    CsvLog() = default;
    ~CsvLog();
    CsvLog(const CsvLog&) = delete;
    CsvLog& operator=(const CsvLog&) = delete;

    // Opens or creates the file for appending: regular files only, never through a link, and
    // one writer at a time. A file that already has rows must have the watch's header.
    // Nothing when it opened, else the reason in a line.
    std::optional<std::string> open(const std::string& path);
    // False when the row did not reach the disk.
    bool append(const record::Sample& sample);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }

private:
    bool writeLine(const std::string& line);

    int m_fd = -1;
    std::string m_path;
    std::string m_line;
};

} // namespace vt58::trend
