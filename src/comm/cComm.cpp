/*
 * Received bytes collect in one accumulator, fed by poll ticks and by direct ReadWaiting calls and
 * emptied by GetData. m_IdleSignaled and m_LastRecvTick track the burst in progress: a read that
 * brings bytes starts or prolongs it, and a later tick that finds the line quiet ends it with one
 * OnComm. OpenComm records the settings before it applies them, and the calls that follow work on
 * the recorded port.
 */
#include "comm/cComm.h"

#include "comm/Global.h"

#include <algorithm>
#include <cmath>

namespace vt58::comm {

cComm::cComm(SerialLayer& sio, host::Clock& clock)
    : m_sio(sio)
    , m_clock(clock)
    , m_ReadBuf(ReadBufSize, 0)
    , m_RecvBuf(RecvBufSize, 0)
{
}

cComm::~cComm()
{
    if (m_oTimer) {
        m_oTimer->setEnabled(false);
        m_oTimer->setTickNeed(nullptr);
    }
    // Both timer callbacks capture this, so they are detached before the port closes. m_oTimer is
    // cleared last because CloseComm still uses it.
    m_tickSub.reset();
    CloseComm();
    m_oTimer = nullptr;
}

void cComm::InitObject(host::Timer& oFrmTimer)
{
    oFrmTimer.setEnabled(false);
    oFrmTimer.setInterval(PollIntervalMs);
    m_oTimer = &oFrmTimer;
    m_tickSub = oFrmTimer.Tick.subscribe([this] { PollTick(); });
    oFrmTimer.setTickNeed([this] { return NextTickNeed(); });
}

host::TickNeed cComm::NextTickNeed()
{
    // Silence raises no event on a descriptor, so a burst awaiting its quiet gap needs real ticks.
    if (!m_IdleSignaled)
        return { true, -1 };
    const SerialLayer::InputState input = m_sio.inputState(m_settings.Port);
    return { input.waiting, input.descriptor };
}

std::int32_t cComm::GetComPortList(std::vector<std::int32_t>& outComPortList)
{
    // The list keeps PortCount entries with the found ports packed in front: ports 3 and 7 give 3,
    // 7, 0, 0... and a result of 2.
    outComPortList.assign(PortCount, 0);
    std::int32_t n = 0;
    for (std::int32_t port = 1; port <= PortCount; ++port) {
        if (m_sio.sio_open(port) == 0)
            outComPortList[static_cast<std::size_t>(n++)] = port;
        m_sio.sio_close(port);
    }
    return n;
}

std::int32_t cComm::OpenComm(std::int32_t ComPort, std::int32_t Baudrate, std::int32_t StopBit, std::int32_t Parity)
{
    // Refused before m_settings changes, so CloseComm still addresses the port that is open.
    if (m_settings.open)
        return AlreadyOpen;
    m_settings.Port = ComPort;
    m_settings.BaudCode = BaudToCode(Baudrate);
    if (StopBit == 0)
        m_settings.StopBitsCode = STOP_1;
    else if (StopBit == 1)
        m_settings.StopBitsCode = STOP_2;
    if (Parity == 0)
        m_settings.ParityCode = P_NONE;
    else if (Parity == 1)
        m_settings.ParityCode = P_ODD;
    else if (Parity == 2)
        m_settings.ParityCode = P_EVEN;
    if (m_settings.BaudCode == -1)
        return BaudNotSupported;

    // Polling resumes only on the success path below; a failed open leaves the timer off.
    if (m_oTimer)
        m_oTimer->setEnabled(false);
    if (m_sio.sio_open(m_settings.Port) != 0) {
        m_sio.sio_close(m_settings.Port);
        return Failed;
    }
    if (!ApplyLineSettings()) {
        m_sio.sio_close(m_settings.Port);
        return Failed;
    }
    m_settings.open = true;
    if (m_oTimer)
        m_oTimer->setEnabled(true);
    return Opened;
}

bool cComm::ApplyLineSettings()
{
    const auto& s = m_settings;
    const int mode = s.ParityCode | s.DataBitsCode | s.StopBitsCode;
    if (m_sio.sio_ioctl(s.Port, s.BaudCode, mode) != 0)
        return false;
    const int flow = (s.HwFlow == 1 ? FLOW_HW : 0) | (s.SwFlow == 1 ? FLOW_SW : 0);
    if (m_sio.sio_flowctrl(s.Port, flow) != 0)
        return false;
    if (m_sio.sio_DTR(s.Port, s.DtrMode) != 0)
        return false;
    // With hardware flow control on, the handshake drives RTS, so it is set by hand only without
    // it.
    if (s.HwFlow == 0 && m_sio.sio_RTS(s.Port, s.RtsMode) != 0)
        return false;

    // Three character times rounded, at least 100 ms: 100 ms at every rate of the table.
    std::int32_t b = m_sio.sio_getbaud(s.Port);
    if (b <= 0)
        b = static_cast<std::int32_t>(writeRateFallback());
    // At 9600, 1000 / b is about 0.104, which rounds to 0, is raised to 1, tripled to 3 and raised
    // to 100.
    double w = std::nearbyint(1000.0 / b);
    if (w < 1)
        w = 1;
    w *= 3;
    if (w < 100)
        w = 100;
    m_sio.sio_SetWriteTimeouts(s.Port, static_cast<std::uint32_t>(w));
    return true;
}

std::uint32_t cComm::writeRateFallback() const
{
    // The line reports no rate: time the write as for the rate asked for, else as at 1000 bit/s.
    const std::int32_t asked = CodeToBaud(m_settings.BaudCode);
    return asked > 0 ? static_cast<std::uint32_t>(asked) : 1000U;
}

void cComm::CloseComm()
{
    m_sio.sio_close(m_settings.Port);
    m_settings.open = false;
    // A timer asleep on the closed descriptor must not watch it (or a new file given its number).
    if (m_oTimer)
        m_oTimer->needChanged();
}

void cComm::SendData(const codec::Bytes& arrData)
{
    std::uint32_t old = 0;
    m_sio.sio_GetWriteTimeouts(m_settings.Port, old);
    std::int32_t b = m_sio.sio_getbaud(m_settings.Port);
    if (b <= 0)
        b = static_cast<std::int32_t>(writeRateFallback());
    double t = 1000.0 / b;
    if (t < 1)
        t = 1;
    // Room for 512 bit times at no less than 1 ms each: 512 ms at 9600, 1707 ms at 300. The
    // previous timeout returns after the write.
    m_sio.sio_SetWriteTimeouts(m_settings.Port, static_cast<std::uint32_t>(std::lround(t * 512)));
    m_sio.sio_write(m_settings.Port, arrData.data(), static_cast<std::int32_t>(arrData.size()));
    m_sio.sio_SetWriteTimeouts(m_settings.Port, old);
    // Subscribers get the frame as it was given, not the count the line took.
    OnSend(arrData);
}

std::int32_t cComm::ReadWaiting()
{
    const std::int32_t c = m_sio.sio_read(m_settings.Port, m_ReadBuf.data(), ReadBufSize);
    if (c <= 0)
        return 0;
    const std::int32_t n = std::min(c, ReadBufSize);
    // Beyond the accumulator's size the newest bytes are dropped; what is held stays intact.
    const std::int32_t room = RecvBufSize - m_DataLen;
    // With 20000 bytes held and 1000 read, room is 480: 480 are kept, 520 counted as dropped, and
    // 1000 returned.
    const std::int32_t kept = std::min(n, room);
    std::copy_n(m_ReadBuf.begin(), kept, m_RecvBuf.begin() + m_DataLen);
    m_DataLen += kept;
    m_bytesReceived += static_cast<std::uint64_t>(n);
    m_bytesDropped += static_cast<std::uint64_t>(n - kept);
    m_IdleSignaled = false;
    m_LastRecvTick = m_clock.GetTickCount();
    // Bytes taken outside a tick start a burst whose quiet gap the ticks must time.
    if (m_oTimer)
        m_oTimer->needChanged();
    return n;
}

void cComm::PollTick()
{
    ReadWaiting();
    // Unsigned difference: correct across the counter's sign change and its wrap.
    const auto quiet = static_cast<std::uint32_t>(m_clock.GetTickCount()) - static_cast<std::uint32_t>(m_LastRecvTick);
    if (!m_IdleSignaled && quiet > static_cast<std::uint32_t>(IdleGapMs)) {
        // Set before the event, so a handler that calls ReadWaiting can clear it again and start a
        // new burst.
        m_IdleSignaled = true;
        OnComm();
    }
}

codec::Bytes cComm::GetData()
{
    // With nothing accumulated the result is one byte left in the buffer, not received data; a
    // caller that must tell the difference checks DataLen first.
    const std::int32_t n = std::max(m_DataLen, 1);
    codec::Bytes out(m_RecvBuf.begin(), m_RecvBuf.begin() + n);
    m_DataLen = 0;
    return out;
}

} // namespace vt58::comm
