#pragma once
// A raw pseudo-terminal pair for tests, and a private COM port map that points the
// program's ports at such pairs for the life of a test.

#include "codec/Bytes.h"

#include <cstddef>
#include <string>

namespace vt58::test {

// Both ends are closed when the object goes. The test plays the device on the master side;
// the program opens slavePath(). The helper keeps a slave descriptor of its own, so the
// pair stays usable while the program opens and closes the slave.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return m_master >= 0; }
    const std::string& slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }
    int slaveFd() const { return m_slave; }

    // Writes all bytes to the master side; false if that fails within a second.
    bool write(const codec::Bytes& bytes);
    // What arrives on the master within timeoutMs, returning early once n bytes are in.
    codec::Bytes read(std::size_t n, int timeoutMs);
    // Closes the master side, as a device that vanished: the slave sees a hang-up.
    void closeMaster();

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

// A temporary directory set as VT58_PORT_MAP until the object goes (the previous value
// comes back then), so that only the ports the test links are seen.
class PrivatePortMap {
public:
    PrivatePortMap();
    ~PrivatePortMap();
    PrivatePortMap(const PrivatePortMap&) = delete;
    PrivatePortMap& operator=(const PrivatePortMap&) = delete;

    const std::string& path() const { return m_dir; }
    // Makes COMn a symbolic link to devicePath, replacing an earlier one.
    bool link(int n, const std::string& devicePath);
    void unlink(int n);

private:
    std::string m_dir;
    std::string m_old;
    bool m_hadOld = false;
};

} // namespace vt58::test
