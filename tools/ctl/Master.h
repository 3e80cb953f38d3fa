#pragma once
// vt58ctl is a thin program over the module master: its code names the master's types as its own.

#include "master/PortHolders.h"
#include "master/Session.h"

namespace vt58::ctl {
using namespace master;
} // namespace vt58::ctl
