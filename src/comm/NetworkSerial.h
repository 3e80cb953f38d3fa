#pragma once
// The serial layer with network lines beside the local ones: a port whose entry in the map is a
// URL (tcp://, modbus-tcp://, rfc2217://) is a TCP connection, every other port goes to the
// local layer. A network line takes the calls of a local port, and a server that closes or
// resets the connection is a lost device. On tcp:// and modbus-tcp:// the line settings are only
// kept for the wire-time arithmetic above (the server's own settings hold on its line). On a
// modbus-tcp line the RTU frames written are sent as Modbus TCP and the replies handed back as
// RTU frames, those of the last request's transaction only. On rfc2217 (telnet with COM-port
// control) the settings go to the server, and sio_ioctl returns once it has acknowledged them;
// data bytes 0xFF are doubled on the way out and undoubled on the way in, and a purge goes to
// the server. Modem lines and flow control are not asked of any server: one that cannot do
// them (a pseudo-terminal behind it) would hold nothing, but need not answer. No lock of any
// kind is taken.

#include "comm/LineUrl.h"
#include "comm/PortMap.h"
#include "comm/SerialLayer.h"

#include "codec/Bytes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vt58::comm {

class NetworkSerial : public SerialLayer {
public:
    static constexpr int DefaultConnectTimeoutMs = 2000;
    // Keepalive: a dead server is noticed within idle + interval x probes on an idle line.
    static constexpr int KeepIdleS = 10;
    static constexpr int KeepIntervalS = 5;
    static constexpr int KeepProbes = 4;
    // Replies not taken yet are held up to this much; a server that floods loses the rest.
    static constexpr std::size_t MaxBuffered = 4096;
    // Reads hand out at most this much between two waits (or writes): a reader that reads until
    // nothing is left ends even while a server floods faster than it reads.
    static constexpr std::size_t MaxBurst = 16384;
    // rfc2217: how long the server has to take COM-port control and to acknowledge settings.
    static constexpr int ControlAckMs = 2000;
    // rfc2217: telnet requests answered per connection; a server that negotiates for ever is
    // then ignored.
    static constexpr int MaxNegotiations = 64;

    // Why the last sio_open of a network port failed.
    enum class Cause {
        None,
        BadUrl, // the entry is not a URL of a line this layer makes
        Rfc2217Refused, // the server refused COM-port control, or did not answer it in time
        SettingsRefused, // the server did not acknowledge the line settings in time, or set others
        NotResolved,
        Refused,
        TimedOut,
        Unreachable, // no route, network down
        Failed, // anything else; error tells
    };
    struct ConnectFailure {
        Cause cause = Cause::None;
        int error = 0; // errno, or the resolver's code for NotResolved
        std::string host;
        int timeoutMs = 0;
        std::string detail; // BadUrl: the parser's text
    };
    // "the name plc-gw.example was not resolved (Name or service not known)", "refused", ...
    static std::string describe(const ConnectFailure& failure);

    NetworkSerial(SerialLayer& local, const PortMap& map, int connectTimeoutMs = DefaultConnectTimeoutMs);
    ~NetworkSerial() override;
    NetworkSerial(const NetworkSerial&) = delete;
    NetworkSerial& operator=(const NetworkSerial&) = delete;

    // The layer of every port that is no network line.
    const SerialLayer& local() const { return m_local; }
    void setConnectTimeout(int ms) { m_connectTimeoutMs = ms; }
    int connectTimeout() const { return m_connectTimeoutMs; }
    // The URL a port's map entry names, if it names one: the entry itself (a --port URL), or the
    // text of a COMn link (ln -s tcp://10.0.0.5:4001 COM20), which is read and never followed.
    std::optional<std::string> urlText(std::int32_t port) const;
    std::optional<LineUrl> urlOf(std::int32_t port) const;
    ConnectFailure connectFailure(std::int32_t port) const;
    bool isLost(std::int32_t port) const;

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
    // rfc2217: the server is asked to purge its buffers both ways, and is not waited for.
    std::int32_t purge(std::int32_t port) override;
    InputState inputState(std::int32_t port) override;
    bool waitForInput(std::int32_t port, std::int32_t timeoutMs) override;
    bool keepsFrames(std::int32_t port) override;

private:
    struct Line {
        LineUrl url;
        int fd = -1;
        bool lost = false;
        bool lostSeen = false; // a read has reported the loss
        std::int32_t baud = 9600;
        std::uint32_t writeTimeoutMs = 1000;
        // modbus-tcp: the stream as received, and the RTU frames of replies taken from it.
        codec::Bytes stream;
        codec::Bytes ready;
        std::uint16_t transaction = 0;
        bool awaiting = false;
        std::size_t burst = 0; // handed out since the last wait
        // rfc2217: where the telnet parser is in a sequence, which may be split across reads.
        enum class Telnet { Data, Iac, Option, Sub, SubIac } telnet = Telnet::Data;
        std::uint8_t command = 0;
        codec::Bytes sub;
        bool subOverflow = false;
        int negotiations = 0;
        bool comPort = false; // the server takes COM-port control
        bool comRefused = false;
        unsigned acked = 0; // settings the server has acknowledged since they were last sent
        std::uint32_t ackedBaud = 0;
    };
    Line* line(std::int32_t port);
    // Takes what the socket holds without waiting; marks the line lost on an end or a reset.
    void pump(Line& l);
    void takeAdus(Line& l);
    void takeTelnet(Line& l, const std::uint8_t* bytes, std::size_t n);
    void takeSub(Line& l);
    // Sends bytes as they are, within the write timeout; false when not all of them went.
    bool sendRaw(Line& l, const codec::Bytes& bytes);
    // Pumps the socket until done() or timeoutMs have passed.
    template <typename Done> bool waitFor(Line& l, int timeoutMs, Done done);

    SerialLayer& m_local;
    const PortMap& m_map;
    int m_connectTimeoutMs;
    std::map<std::int32_t, Line> m_lines;
    std::map<std::int32_t, ConnectFailure> m_failures;
};

} // namespace vt58::comm
