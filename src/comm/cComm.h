#pragma once
// The serial port object: opens a numbered port with given line settings, sends frames,
// gathers received bytes by polling on a host timer, and raises OnComm once reception
// has been quiet for more than IdleGapMs.

#include "codec/Bytes.h"
#include "comm/SerialLayer.h"
#include "host/Clock.h"
#include "host/Event.h"
#include "host/Timer.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vt58::comm {

class cComm {
public:
    static constexpr std::int32_t RecvBufSize = 20480;
    static constexpr std::int32_t ReadBufSize = 1024;
    static constexpr int PollIntervalMs = 50;
    static constexpr int PortCount = 100;

    enum OpenResult : std::int32_t { Opened = 0, Failed = 1, AlreadyOpen = 2, BaudNotSupported = 3 };

    struct LineSettings {
        bool open = false;
        std::int32_t Port = 1;
        std::int16_t BaudCode = 12;
        std::int16_t ParityCode = P_NONE;
        std::int16_t DataBitsCode = BIT_8;
        std::int16_t StopBitsCode = STOP_1;
        std::int16_t HwFlow = 0;
        std::int16_t SwFlow = 0;
        std::int16_t DtrMode = 1;
        std::int16_t RtsMode = 1;
    };

    cComm(SerialLayer& sio, host::Clock& clock);
    ~cComm();
    cComm(const cComm&) = delete;
    cComm& operator=(const cComm&) = delete;

    // Binds the poll timer; it stays disabled until a successful OpenComm.
    // The timer must outlive this object.
    void InitObject(host::Timer& oFrmTimer);
    // Probes ports 1 to 100; only while no port is open.
    std::int32_t GetComPortList(std::vector<std::int32_t>& outComPortList);
    // StopBit 0 one, 1 two; Parity 0 none, 1 odd, 2 even; other values keep the previous.
    std::int32_t OpenComm(std::int32_t ComPort, std::int32_t Baudrate, std::int32_t StopBit, std::int32_t Parity);
    void CloseComm();
    void SendData(const codec::Bytes& arrData);
    // The accumulated bytes, at least one; empties the accumulator.
    codec::Bytes GetData();
    // Empties the accumulator, discarding what it held.
    void DiscardData() { m_DataLen = 0; }
    // Moves what waits on the line into the accumulator now, as a poll tick does,
    // without the idle test. Returns the number of bytes taken.
    std::int32_t ReadWaiting();

    std::int32_t DataLen() const { return m_DataLen; }
    bool PortOpen() const { return m_settings.open; }
    // Whether the line settings reach the port's line (a raw network line keeps its server's).
    bool CarriesLineSettings(std::int32_t ComPort) { return m_sio.carriesLineSettings(ComPort); }
    const LineSettings& Settings() const { return m_settings; }
    // Bytes received since creation, dropped ones included; never goes back.
    std::uint64_t BytesReceived() const { return m_bytesReceived; }
    // Bytes that arrived with the accumulator full and were dropped.
    std::uint64_t BytesDropped() const { return m_bytesDropped; }

    host::Event<> OnComm;
    host::Event<const codec::Bytes&> OnSend;

    static constexpr std::int32_t IdleGapMs = 100;

private:
    void PollTick();
    // A poll tick does nothing while no burst awaits its quiet gap and nothing waits on the line.
    host::TickNeed NextTickNeed();
    bool ApplyLineSettings();
    std::uint32_t writeRateFallback() const;

    SerialLayer& m_sio;
    host::Clock& m_clock;
    std::vector<std::uint8_t> m_ReadBuf;
    std::int32_t m_LastRecvTick = 0;
    bool m_IdleSignaled = true;
    std::vector<std::uint8_t> m_RecvBuf;
    std::int32_t m_DataLen = 0;
    LineSettings m_settings;
    host::Timer* m_oTimer = nullptr;
    host::Event<>::Subscription m_tickSub;
    std::uint64_t m_bytesReceived = 0;
    std::uint64_t m_bytesDropped = 0;
};

} // namespace vt58::comm
