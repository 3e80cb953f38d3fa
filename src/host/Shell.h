#pragma once
// The desktop's open action: a URL or a file opened with its default handler,
// never through a command line.

#include <string>

namespace vt58::host {

class Shell {
public:
    virtual ~Shell() = default;
    // showMode 4: show the opened program's window without activating it, where the desktop can.
    virtual void open(const std::string& target, const std::string& directory, int showMode) = 0;
};

} // namespace vt58::host
