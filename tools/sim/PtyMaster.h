#pragma once
// The pseudo-terminal pair the module sits on: the simulator holds the master side.

#include <string>

namespace vt58::sim {

class PtyMaster {
public:
    PtyMaster() = default;
    PtyMaster(const PtyMaster&) = delete;
    PtyMaster& operator=(const PtyMaster&) = delete;
    ~PtyMaster() { close(); }

    // A new pair in raw mode; false with error() set when the system gives none.
    bool open();
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // The terminal side's path, for example /dev/pts/3.
    const std::string& path() const { return m_path; }
    const std::string& error() const { return m_error; }

private:
    int m_fd = -1;
    std::string m_path;
    std::string m_error;
};

} // namespace vt58::sim
