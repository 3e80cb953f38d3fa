#pragma once
// A log opened for review: its rows read into a store, then followed as the file grows, whole
// lines only, so that a row being written is taken once it is complete.

#include "SampleStore.h"

#include "record/SampleCsv.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace vt58::trend {

class LogFollower {
public:
    LogFollower() = default;
    ~LogFollower();
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

    // Nothing when the file opened, else the reason in a line.
    std::optional<std::string> open(const std::string& path);

    struct Progress {
        std::size_t rows = 0; // samples added to the store
        std::size_t skipped = 0; // lines that are not samples
        bool restarted = false; // the file was cut or replaced: the store was emptied and read again
        std::optional<std::string> error; // the file has no header of ours
    };
    // Everything that was added since the last call.
    Progress readMore(SampleStore& store);
    const std::string& path() const { return m_path; }

private:
    void restart();

    int m_fd = -1;
    std::string m_path;
    off_t m_offset = 0;
    std::string m_buffer;
    std::string m_chunk; // kept, so that following a log allocates nothing a second
    std::optional<record::csv::Reader> m_reader;
    record::Sample m_sample;
};

} // namespace vt58::trend
