#pragma once
// A serial layer in memory with a call log: ports that exist or not, are busy or
// not, input queued by the test, and a hook that sees every frame written.

#include "codec/Bytes.h"
#include "comm/SerialLayer.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vt58::test {

struct SioCall {
    std::string name;
    std::vector<std::int64_t> args;
    bool operator==(const SioCall&) const = default;
};

struct FakePort {
    bool exists = true;
    bool busy = false; // held by another program: sio_open fails
    bool open = false;
    std::int32_t baudCode = -1;
    std::int32_t mode = -1;
    std::int32_t flow = -1;
    std::int32_t dtr = -1;
    std::int32_t rts = -1;
    std::uint32_t writeTimeout = 0;
    std::int32_t failIoctl = 0; // returned by sio_ioctl when not 0
    std::int32_t reportedBaud = 0; // when not 0, sio_getbaud returns it instead of the set rate
    std::deque<std::uint8_t> input;
    bool hungUp = false; // the device hung up: reads fail as lost from the next one on
    bool lostSeen = false; // a read has failed as lost
    codec::Bytes written;
    std::vector<std::uint32_t> writeTimeoutsDuringWrite;
    std::function<void(const codec::Bytes&)> onWrite;

    void feed(const codec::Bytes& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
};

class FakeSerial : public comm::SerialLayer {
public:
    FakePort& port(std::int32_t n) { return m_ports[n]; }
    bool has(std::int32_t n) const { return m_ports.count(n) && m_ports.at(n).exists; }
    const std::vector<SioCall>& calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }
    // The calls of one routine, in order.
    std::vector<SioCall> callsOf(const std::string& name) const;
    int openCount() const;

    std::int32_t sio_open(std::int32_t port) override;
    std::int32_t sio_close(std::int32_t port) override;
    std::int32_t sio_ioctl(std::int32_t port, std::int32_t baudCode, std::int32_t mode) override;
    std::int32_t sio_flowctrl(std::int32_t port, std::int32_t mode) override;
    std::int32_t sio_DTR(std::int32_t port, std::int32_t mode) override;
    std::int32_t sio_RTS(std::int32_t port, std::int32_t mode) override;
    std::int32_t sio_getbaud(std::int32_t port) override;
    std::int32_t sio_SetWriteTimeouts(std::int32_t port, std::uint32_t totalTimeoutMs) override;
    std::int32_t sio_GetWriteTimeouts(std::int32_t port, std::uint32_t& totalTimeoutMs) override;
    std::int32_t sio_read(std::int32_t port, std::uint8_t* buf, std::int32_t len) override;
    std::int32_t sio_write(std::int32_t port, const std::uint8_t* buf, std::int32_t len) override;
    // Drops the input queued and not read yet.
    std::int32_t purge(std::int32_t port) override;
    // As the termios layer: input or a hang-up not yet seen, else a stand-in descriptor.
    InputState inputState(std::int32_t port) override;
    // What poll would say of the stand-in descriptor: readable or hung up.
    bool descriptorReady(int descriptor);

private:
    FakePort* openPort(std::int32_t n);
    void log(std::string name, std::vector<std::int64_t> args)
    {
        m_calls.push_back({ std::move(name), std::move(args) });
    }
    std::map<std::int32_t, FakePort> m_ports;
    std::vector<SioCall> m_calls;
};

} // namespace vt58::test
