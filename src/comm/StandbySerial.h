#pragma once
// The serial layer of the window: local ports go to the local layer, and the network lines of
// the port map (tcp:// and rfc2217:// COMn links) are connected ahead, each on a worker of its
// own, from the moment this object is made. A network port opens at once when its line is
// connected (for rfc2217: COM-port control taken and line settings acknowledged) and fails at
// once otherwise, so that no call ever waits for a name, a connect or a server's telnet
// answers. Closed, a line that is still up stands by for the next open; a lost one is dropped
// and connected again on its worker, first at once and then after 0.5 s, doubling to 5 s.
// modbus-tcp:// entries never open here: the window shows RTU frames.

#include "comm/LineUrl.h"
#include "comm/NetworkSerial.h"
#include "comm/PortMap.h"
#include "comm/SerialLayer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vt58::comm {

class StandbySerial : public SerialLayer {
public:
    static constexpr int RetryFirstMs = 500;
    static constexpr int RetryLastMs = 5000;

    // The map's entries are read now; the workers start at once. local and map must outlive
    // this object; the workers keep nothing of theirs.
    StandbySerial(
        SerialLayer& local, const PortMap& map, int connectTimeoutMs = NetworkSerial::DefaultConnectTimeoutMs);
    // Workers still connecting are left to end by themselves (within their bounds).
    ~StandbySerial() override;
    StandbySerial(const StandbySerial&) = delete;
    StandbySerial& operator=(const StandbySerial&) = delete;

    // The URL of a port's network line, if its map entry names one of the lines made here.
    std::optional<LineUrl> lineOf(std::int32_t port) const;
    // Whether the port's line is connected and standing by.
    bool standing(std::int32_t port) const;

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
    std::int32_t purge(std::int32_t port) override;
    InputState inputState(std::int32_t port) override;
    bool waitForInput(std::int32_t port, std::int32_t timeoutMs) override;
    bool carriesLineSettings(std::int32_t port) override;

private:
    struct Standby;
    // The open line of a port, or null: no network port, or not open here.
    SerialLayer* openLine(std::int32_t port);
    bool isNetwork(std::int32_t port) const;

    SerialLayer& m_local;
    // Entries whose text looks like a URL, the ones that are no line of ours included.
    std::map<std::int32_t, std::string> m_urls;
    std::map<std::int32_t, std::shared_ptr<Standby>> m_lines;
    // The lines the window has open, taken from their standby.
    std::map<std::int32_t, std::unique_ptr<NetworkSerial>> m_open;
};

} // namespace vt58::comm
