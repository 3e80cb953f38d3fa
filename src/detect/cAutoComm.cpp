#include "detect/cAutoComm.h"

#include "codec/Module1.h"
#include "device/Registers.h"

#include <algorithm>
#include <limits>

namespace vt58::detect {

namespace {
// The module's rates in its order, but 43000.
constexpr std::uint16_t notTried[] = { 8 };
static_assert(cAutoComm::BaudCount == device::BaudRates.size() - std::size(notTried));
constexpr int minimumWaitMs = 100;
} // namespace

std::int32_t replyWaitMs(std::size_t n, std::int32_t r)
{
    if (r <= 0)
        return minimumWaitMs;
    // n x 10 / r x 4.5 x 1000 is 45000 n / r: rounded exactly, so that a true half goes to even.
    const std::int64_t num = 45000 * static_cast<std::int64_t>(n);
    std::int64_t q = num / r;
    const std::int64_t twiceRem = 2 * (num % r);
    if (twiceRem > r || (twiceRem == r && q % 2 != 0))
        ++q;
    return q < minimumWaitMs ? minimumWaitMs : static_cast<std::int32_t>(q);
}

cAutoComm::cAutoComm(host::EventPump& pump)
    : m_pump(pump)
{
    std::size_t i = 0;
    for (std::size_t code = 0; code < device::BaudRates.size(); ++code)
        if (std::find(std::begin(notTried), std::end(notTried), code) == std::end(notTried))
            m_BaudList[i++] = device::BaudRates[code];
}

cAutoComm::~cAutoComm()
{
    *m_alive = false;
    stop();
}

void cAutoComm::InitComm(comm::cComm& oFrmComm, host::Timer& oFrmTimer, const codec::Bytes& arrSendBuff)
{
    oFrmComm.CloseComm();
    oFrmTimer.setEnabled(false);
    oFrmTimer.setInterval(AnswerDelayMs);

    m_oComm = &oFrmComm;
    m_commSub = oFrmComm.OnComm.subscribe([this] { oComm_OnComm(); });
    m_sendSub = oFrmComm.OnSend.subscribe([](const codec::Bytes&) {});
    m_oTimer = &oFrmTimer;
    m_tickSub = oFrmTimer.Tick.subscribe([this] { oTimer_Timer(); });

    m_SendBuff = arrSendBuff;
    m_DetectStep = StepIdle;
    m_ComPort = 0;
    m_BaudIndex = -1;
    m_scanning = false;
    m_attemptOpen = false;
    ++m_scan;
}

void cAutoComm::StartAutoDetect()
{
    if (!m_oComm || !m_oTimer)
        return;
    m_DetectStep = StepAttemptDue;
    m_ComPort = 0;
    m_BaudIndex = -1;
    m_scanning = true;
    ++m_scan;
    m_oTimer->setEnabled(true);
}

void cAutoComm::stop()
{
    if (!m_scanning)
        return;
    m_scanning = false;
    ++m_scan;
    if (m_oTimer)
        m_oTimer->setEnabled(false);
    if (m_attemptOpen && m_oComm)
        m_oComm->CloseComm();
    m_attemptOpen = false;
}

void cAutoComm::GetCRC(const codec::Bytes& Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH) const
{
    codec::GetCRC(Data, Nums, crcL, crcH);
}

bool cAutoComm::CheckCRC(const codec::Bytes& Data, std::int16_t Nums) const
{
    return codec::CheckCRC(Data, Nums);
}

std::string cAutoComm::GetHEXString(const codec::Bytes& bData) const
{
    return codec::GetHEXString(bData);
}

std::optional<codec::Bytes> cAutoComm::GetByteArrForHexString(
    std::string_view inHexString, std::string_view Delimiter) const
{
    return codec::GetByteArrForHexString(inHexString, Delimiter);
}

std::int32_t cAutoComm::Baudrate() const
{
    if (m_BaudIndex < 0 || m_BaudIndex >= static_cast<std::int32_t>(BaudCount))
        return 0;
    return m_BaudList[static_cast<std::size_t>(m_BaudIndex)];
}

void cAutoComm::restartTimer(int ms)
{
    m_oTimer->setEnabled(false);
    m_oTimer->setInterval(ms);
    m_oTimer->setEnabled(true);
}

void cAutoComm::oTimer_Timer()
{
    // Once the scan is over the timer is its owner's again.
    if (!m_scanning)
        return;
    m_oTimer->setEnabled(false);
    switch (m_DetectStep) {
    case StepAttemptDue:
        attemptDue();
        break;
    case StepAwaitAnswer:
        waitRanOut();
        break;
    case StepAnswered:
        answerReceived();
        break;
    default:
        break;
    }
}

void cAutoComm::oComm_OnComm()
{
    if (!m_scanning)
        return;
    // No probe has gone out yet, so this burst answers nothing; it would only be joined to the answer.
    if (m_ComPort == 0) {
        m_oComm->DiscardData();
        return;
    }
    // Each burst is judged alone: taken now, it is kept as the answer or dropped as noise.
    codec::Bytes burst = m_oComm->DataLen() > 0 ? m_oComm->GetData() : codec::Bytes();
    if (!isAnswer(burst)) {
        m_receivedAtSend = m_oComm->BytesReceived();
        // Past the expiry the attempt waited for this burst only; within the wait it goes on.
        if (m_inGrace && m_DetectStep == StepAwaitAnswer)
            endExpiredAttempt();
        return;
    }
    if (m_DetectStep == StepAnswered)
        m_RecvBytes.insert(m_RecvBytes.end(), burst.begin(), burst.end());
    else
        m_RecvBytes = std::move(burst);
    m_inGrace = false;
    restartTimer(AnswerDelayMs);
    m_DetectStep = StepAnswered;
}

// A burst answers when its CRC checks, less one leading copy of the probe: some RS-485
// adapters echo what they send. The echo alone is no answer.
bool cAutoComm::isAnswer(const codec::Bytes& burst) const
{
    auto from = burst.begin();
    if (!m_SendBuff.empty() && burst.size() >= m_SendBuff.size()
        && std::equal(m_SendBuff.begin(), m_SendBuff.end(), burst.begin()))
        from += static_cast<std::ptrdiff_t>(m_SendBuff.size());
    const codec::Bytes rest(from, burst.end());
    return rest.size() <= static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())
        && codec::CheckCRC(rest, static_cast<std::int16_t>(rest.size()));
}

void cAutoComm::attemptDue()
{
    // A subscriber or the event pump may release this detector or start a new scan on it.
    auto goesOn = [this, alive = m_alive, scan = m_scan] { return *alive && m_scan == scan; };

    if (m_BaudIndex == static_cast<std::int32_t>(BaudCount) - 1 || m_ComPort == 0) {
        m_BaudIndex = -1;
        ++m_ComPort;
        // No rate can be tried on a line whose server keeps its own: passed over unseen.
        while (m_ComPort <= LastPort && !m_oComm->CarriesLineSettings(m_ComPort))
            ++m_ComPort;
        if (m_ComPort > LastPort) {
            m_scanning = false;
            AllOK();
            return;
        }
    }
    ++m_BaudIndex;
    const std::int32_t r = m_BaudList[static_cast<std::size_t>(m_BaudIndex)];
    StartDetect(m_ComPort, r);
    if (!goesOn())
        return;

    m_oComm->CloseComm();
    m_attemptOpen = false;
    m_pump.processEvents();
    if (!goesOn())
        return;
    m_oComm->OpenComm(m_ComPort, r, 0, 0);

    if (m_oComm->PortOpen()) {
        m_attemptOpen = true;
        m_receivedAtSend = m_oComm->BytesReceived();
        m_oComm->SendData(m_SendBuff);
        m_pump.processEvents();
        if (!goesOn())
            return;
        m_DetectStep = StepAwaitAnswer;
        m_inGrace = false;
        m_oTimer->setEnabled(false);
        m_oTimer->setInterval(replyWaitMs(m_SendBuff.size(), r));
        if (m_oTimer->interval() < minimumWaitMs)
            m_oTimer->setInterval(minimumWaitMs);
        m_oTimer->setEnabled(true);
        return;
    }

    EndDetect(m_ComPort, r, false);
    if (!goesOn())
        return;
    m_BaudIndex = static_cast<std::int32_t>(BaudCount) - 1;
    restartTimer(NextAttemptMs);
    m_DetectStep = StepAttemptDue;
}

void cAutoComm::waitRanOut()
{
    // An answer read by a poll tick has its OnComm more than the quiet gap later, which at the
    // faster rates is after the wait: give a burst already under way the time to end.
    if (!m_inGrace) {
        m_oComm->ReadWaiting();
        if (m_oComm->BytesReceived() > m_receivedAtSend) {
            m_inGrace = true;
            restartTimer(BurstGraceMs);
            return;
        }
    }
    endExpiredAttempt();
}

void cAutoComm::endExpiredAttempt()
{
    m_inGrace = false;
    m_oComm->CloseComm();
    m_attemptOpen = false;
    restartTimer(NextAttemptMs);
    m_DetectStep = StepAttemptDue;
    EndDetect(m_ComPort, Baudrate(), false);
}

void cAutoComm::answerReceived()
{
    auto goesOn = [this, alive = m_alive, scan = m_scan] { return *alive && m_scan == scan; };

    // The answer was taken burst by burst; what came since has not ended, so it is no answer.
    m_oComm->DiscardData();
    m_ContinueScan = false;
    m_oComm->CloseComm();
    m_attemptOpen = false;
    RecvData(m_RecvBytes, m_ContinueScan);
    if (!goesOn())
        return;
    EndDetect(m_ComPort, Baudrate(), true);
    if (!goesOn())
        return;
    if (m_ContinueScan) {
        restartTimer(NextAttemptMs);
        m_DetectStep = StepAttemptDue;
        return;
    }
    m_scanning = false;
    AllOK();
}

} // namespace vt58::detect
