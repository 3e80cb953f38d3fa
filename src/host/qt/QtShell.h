#pragma once
// The desktop's open action through QDesktopServices, never a command line.

#include "host/Shell.h"

#include <QUrl>

namespace vt58::host::qt {

class QtShell : public host::Shell {
public:
    // showMode has no equivalent on this desktop and is not used.
    void open(const std::string& target, const std::string& directory, int showMode) override;

    // What open hands to the desktop: a URL with a scheme as it is, a bare "www." address as an
    // http URL, anything else as a local file (relative to directory when that is given).
    static QUrl urlFor(const std::string& target, const std::string& directory);
};

} // namespace vt58::host::qt
