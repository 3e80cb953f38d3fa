#pragma once
// The TLS files of a watch, read and checked before the first request: a watch must not take
// samples for a broker it could never reach with them.

#include <optional>
#include <string>

namespace vt58::ctl {

// The CA (certificates in PEM form, any empty: the system's), the client's certificate and its
// private key (both empty, or both given): what is wrong, in a line naming the option and the
// file, or nothing.
std::optional<std::string> checkTlsFiles(const std::string& ca, const std::string& cert, const std::string& key);

} // namespace vt58::ctl
