/*
 * Works out frame times from the line settings and builds the detection request.
 */
#include "master/Frames.h"

#include "device/Registers.h"

#include <cmath>

namespace vt58::master {

int bitsPerChar(const PortSettings& line)
{
    // Start bit, data, parity if set, stop bits: 10 for the default settings.
    return 1 + 8 + (line.parityCode != 0 ? 1 : 0) + (line.stopBits >= 2 ? 2 : 1);
}

double wireMs(std::size_t chars, const PortSettings& line)
{
    return static_cast<double>(chars) * bitsPerChar(line) * 1000.0 / line.bitsPerSecond;
}

int defaultTimeoutMs(std::size_t requestBytes, std::size_t replyBytes, const PortSettings& line)
{
    // For 23 bytes at 9600 with 10 bits each, 23.96 ms rounds up to 24, giving 274.
    return static_cast<int>(std::ceil(wireMs(requestBytes + replyBytes, line))) + ModuleTurnaroundMs + TimeoutMarginMs;
}

codec::Request probeRequest()
{
    codec::Request r = codec::readRequest(device::ProbeAddress, device::ProbeRegister, device::ProbeCount);
    r.anyAddress = true;
    return r;
}

} // namespace vt58::master
