#pragma once
// A symbolic link that publishes the terminal under a name, owned until removed.

#include <optional>
#include <string>

namespace vt58::sim {

class PortLink {
public:
    PortLink() = default;
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;
    ~PortLink() { remove(); }

    // Where COMn of the tool's port map lives: $VT58_PORT_MAP, else the per-user ports folder.
    static std::string comPath(int com);

    // Links path to target; an error message when path is taken. A link left by a simulator
    // that died is replaced: one that dangles, one to target itself (the terminal number came
    // round again), or one whose owner file names a process that is gone. Anything else is
    // kept. makeFolder creates the parents. A folder that other users can write is refused
    // unless it has the sticky bit, and in it only entries of this user are replaced.
    std::optional<std::string> create(const std::string& path, const std::string& target, bool makeFolder);
    // Removes the link if it still points where this object made it point.
    void remove();
    const std::string& path() const { return m_path; }

private:
    // ".<name>.owner" beside the link: the simulator's process id, which no port map reads.
    static std::string ownerFile(const std::string& path);
    static bool ownerGone(const std::string& path);
    void writeOwner();

    std::string m_path;
    std::string m_target;
};

} // namespace vt58::sim
