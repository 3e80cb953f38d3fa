#pragma once
// A log opened for review: its rows read into a store, then followed as the file grows, whole
// lines only, so that a row being written is taken once it is complete.

#include "SampleStore.h"

#include "host/ReplaceFile.h"

#include "record/SampleCsv.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vt58::trend {

// Why a file is not a log to review, in parts, so that the window says it in its language.
struct LogProblem {
    enum class Kind {
        CannotOpen, // error says why
        NotAFile, // what it is instead: a folder, a FIFO, a device
        NoHeader, // the first line names no time column
        NotAWatchLog, // a CSV of other columns: missing names those a log needs
    };
    Kind kind = Kind::CannotOpen;
    int error = 0;
    using What = host::ReplaceFailure::What;
    What what = What::Other;
    std::vector<std::string> missing;
    // The header has the columns of vt58ctl apply's report.
    bool applyReport = false;
};

// Rows of an address no line can have are skipped, and so are rows of modules past this many.
constexpr int HighestAddress = 247;
constexpr std::size_t MaxModules = 1024;

class LogFollower {
public:
    LogFollower() = default;
    ~LogFollower();
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

    // Nothing when the file opened, else why not. Anything but a regular file is refused
    // before it is opened, so that a FIFO cannot hold the caller nor a device be woken.
    std::optional<LogProblem> open(const std::string& path);

    struct Progress {
        std::size_t rows = 0; // samples added to the store
        std::size_t skipped = 0; // lines that are not samples
        bool restarted = false; // the file was cut or replaced: the store was emptied and read again
        std::optional<LogProblem> error; // the file is not a log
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
