#pragma once
// What serve and watch --serve share: the gateway's settings from the command line and the
// summary line it ends with.

#include "Gateway.h"
#include "Options.h"

#include <string>

namespace vt58::ctl {

Gateway::Config gatewayConfig(const Options& options);
std::string gatewaySummary(const Gateway& gateway);

} // namespace vt58::ctl
