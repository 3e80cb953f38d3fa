/*
 * Simulates serial ports as map entries that the test sets up through port(). Most calls are
 * logged before any check, so failed attempts show up in the log too; reads and the input queries
 * are not logged. Apart from opening, each call finds its port through openPort, which yields
 * nothing for a port that is unknown or closed. Input flows from the test's queue to sio_read, and
 * written frames go to the port's record and then to its hook.
 */
#include "FakeSerial.h"

#include "comm/Global.h"

#include <algorithm>

namespace vt58::test {

std::vector<SioCall> FakeSerial::callsOf(const std::string& name) const
{
    std::vector<SioCall> out;
    for (const auto& c : m_calls)
        if (c.name == name)
            out.push_back(c);
    return out;
}

int FakeSerial::openCount() const
{
    int n = 0;
    for (const auto& [num, p] : m_ports)
        n += p.open ? 1 : 0;
    return n;
}

FakePort* FakeSerial::openPort(std::int32_t n)
{
    // Uses find so that asking for an unknown port does not create it, as port() would.
    auto it = m_ports.find(n);
    return it != m_ports.end() && it->second.open ? &it->second : nullptr;
}

std::int32_t FakeSerial::sio_open(std::int32_t port)
{
    log("sio_open", { port });
    // An unknown or absent port gives -2; one that is busy or already open gives -1, so a second
    // open without a close fails.
    auto it = m_ports.find(port);
    if (it == m_ports.end() || !it->second.exists)
        return -2;
    if (it->second.busy || it->second.open)
        return -1;
    it->second.open = true;
    return 0;
}

std::int32_t FakeSerial::sio_close(std::int32_t port)
{
    log("sio_close", { port });
    if (auto* p = openPort(port)) {
        // Only the open flag changes: settings, queued input and the hang-up flags are still there
        // after a reopen.
        p->open = false;
        return 0;
    }
    return -1;
}

std::int32_t FakeSerial::sio_ioctl(std::int32_t port, std::int32_t baudCode, std::int32_t mode)
{
    log("sio_ioctl", { port, baudCode, mode });
    auto* p = openPort(port);
    if (!p)
        return -1;
    // A forced failure leaves the earlier baud code and mode in place.
    if (p->failIoctl)
        return p->failIoctl;
    p->baudCode = baudCode;
    p->mode = mode;
    return 0;
}

std::int32_t FakeSerial::sio_flowctrl(std::int32_t port, std::int32_t mode)
{
    log("sio_flowctrl", { port, mode });
    auto* p = openPort(port);
    if (!p)
        return -1;
    p->flow = mode;
    return 0;
}

std::int32_t FakeSerial::sio_DTR(std::int32_t port, std::int32_t mode)
{
    log("sio_DTR", { port, mode });
    auto* p = openPort(port);
    if (!p)
        return -1;
    p->dtr = mode;
    return 0;
}

std::int32_t FakeSerial::sio_RTS(std::int32_t port, std::int32_t mode)
{
    log("sio_RTS", { port, mode });
    auto* p = openPort(port);
    if (!p)
        return -1;
    p->rts = mode;
    return 0;
}

std::int32_t FakeSerial::sio_getbaud(std::int32_t port)
{
    log("sio_getbaud", { port });
    auto* p = openPort(port);
    if (!p)
        return -1;
    if (p->reportedBaud)
        return p->reportedBaud;
    // Without an override the rate comes from the code last set by sio_ioctl, which is -1 until
    // then unless the test set it.
    return comm::CodeToBaud(p->baudCode);
}

std::int32_t FakeSerial::sio_SetWriteTimeouts(std::int32_t port, std::uint32_t totalTimeoutMs)
{
    log("sio_SetWriteTimeouts", { port, totalTimeoutMs });
    auto* p = openPort(port);
    if (!p)
        return -1;
    p->writeTimeout = totalTimeoutMs;
    return 0;
}

std::int32_t FakeSerial::sio_GetWriteTimeouts(std::int32_t port, std::uint32_t& totalTimeoutMs)
{
    log("sio_GetWriteTimeouts", { port });
    auto* p = openPort(port);
    if (!p)
        return -1;
    totalTimeoutMs = p->writeTimeout;
    return 0;
}

std::int32_t FakeSerial::sio_read(std::int32_t port, std::uint8_t* buf, std::int32_t len)
{
    auto* p = openPort(port);
    // Queued bytes are handed out before the loss shows: with 3 bytes queued on a hung-up port,
    // reads of 2 return 2, then 1, then -6. An empty queue without a hang-up returns 0.
    if (p && p->input.empty() && p->hungUp) {
        p->lostSeen = true;
        return -6;
    }
    if (!p || p->input.empty())
        return 0;
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(len), p->input.size());
    std::copy_n(p->input.begin(), n, buf);
    p->input.erase(p->input.begin(), p->input.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<std::int32_t>(n);
}

std::int32_t FakeSerial::sio_write(std::int32_t port, const std::uint8_t* buf, std::int32_t len)
{
    log("sio_write", { port, len });
    auto* p = openPort(port);
    if (!p)
        return -1;
    codec::Bytes frame(buf, buf + len);
    p->written.insert(p->written.end(), frame.begin(), frame.end());
    // One entry per write, so the timeout in force for each frame can be checked even if it is
    // changed back afterwards.
    p->writeTimeoutsDuringWrite.push_back(p->writeTimeout);
    // The hook runs last, with the frame already recorded, and may feed a reply that the next read
    // finds.
    if (p->onWrite)
        p->onWrite(frame);
    return len;
}

std::int32_t FakeSerial::purge(std::int32_t port)
{
    log("purge", { port });
    auto* p = openPort(port);
    if (!p)
        return -1;
    // Only unread input goes; a pending hang-up remains and is still reported.
    p->input.clear();
    return 0;
}

comm::SerialLayer::InputState FakeSerial::inputState(std::int32_t port)
{
    auto* p = openPort(port);
    // This test comes first because hungUp stays set: once a read has reported the loss, the port
    // no longer claims to have input waiting.
    if (!p || p->lostSeen)
        return { false, -1 };
    if (!p->input.empty() || p->hungUp)
        return { true, -1 };
    // Port 3 gives descriptor 1003, and descriptorReady subtracts the same 1000 to find the port
    // again.
    return { false, 1000 + port };
}

bool FakeSerial::descriptorReady(int descriptor)
{
    auto* p = openPort(descriptor - 1000);
    return p && (!p->input.empty() || p->hungUp);
}

} // namespace vt58::test
