#pragma once
// The detector: tries ports 1 to 16 at each candidate rate with a probe frame, on a lent
// serial port object and a lent timer, and reports every attempt and the answer.

#include "codec/Bytes.h"
#include "comm/cComm.h"
#include "host/Event.h"
#include "host/EventPump.h"
#include "host/Timer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vt58::detect {

// The wait for an answer to n bytes at r bit/s: n x 10 / r x 4.5 x 1000 ms, a half to the
// even neighbour, at least 100.
std::int32_t replyWaitMs(std::size_t n, std::int32_t r);

class cAutoComm {
public:
    // The values of DetectStep: no scan, the next attempt due, an attempt waiting for its
    // answer, an answer received and left a moment to end.
    static constexpr std::int32_t StepIdle = 0;
    static constexpr std::int32_t StepAttemptDue = 1;
    static constexpr std::int32_t StepAwaitAnswer = 2;
    static constexpr std::int32_t StepAnswered = 3;

    static constexpr std::int32_t LastPort = 16;
    static constexpr std::size_t BaudCount = 11;
    static constexpr int NextAttemptMs = 10;
    static constexpr int AnswerDelayMs = 300;
    // How long an attempt whose wait ran out with bytes on the way waits for their OnComm.
    static constexpr int BurstGraceMs = comm::cComm::IdleGapMs + 2 * comm::cComm::PollIntervalMs;

    explicit cAutoComm(host::EventPump& pump);
    // Mid-scan, stops the timer and closes the port that the attempt opened. The serial
    // port object and the timer must outlive the detector.
    ~cAutoComm();
    cAutoComm(const cAutoComm&) = delete;
    cAutoComm& operator=(const cAutoComm&) = delete;

    void InitComm(comm::cComm& oFrmComm, host::Timer& oFrmTimer, const codec::Bytes& arrSendBuff);
    // Does nothing before InitComm.
    void StartAutoDetect();
    // Ends a scan in progress without a further event: the timer stops, the port that the
    // attempt opened is closed, and a tick suspended in the event pump goes no further.
    void stop();

    void GetCRC(const codec::Bytes& Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH) const;
    bool CheckCRC(const codec::Bytes& Data, std::int16_t Nums) const;
    std::string GetHEXString(const codec::Bytes& bData) const;
    std::optional<codec::Bytes> GetByteArrForHexString(std::string_view inHexString, std::string_view Delimiter) const;

    std::int32_t ComPort() const { return m_ComPort; }
    // The rate of the current attempt; 0 while there is none.
    std::int32_t Baudrate() const;
    std::int32_t DetectStep() const { return m_DetectStep; }

    host::Event<codec::Bytes&, bool&> RecvData;
    host::Event<std::int32_t, std::int32_t> StartDetect;
    host::Event<std::int32_t, std::int32_t, bool> EndDetect;
    host::Event<> AllOK;

private:
    void oTimer_Timer();
    void oComm_OnComm();
    void attemptDue();
    void waitRanOut();
    void endExpiredAttempt();
    void answerReceived();
    bool isAnswer(const codec::Bytes& burst) const;
    void restartTimer(int ms);

    std::int32_t m_DetectStep = 0;
    std::array<std::int32_t, BaudCount> m_BaudList {};
    std::int32_t m_ComPort = 0;
    std::int32_t m_BaudIndex = 0;
    codec::Bytes m_SendBuff;
    codec::Bytes m_RecvBytes;
    bool m_ContinueScan = false;
    comm::cComm* m_oComm = nullptr;
    host::Timer* m_oTimer = nullptr;

    host::EventPump& m_pump;
    host::Event<>::Subscription m_commSub;
    host::Event<const codec::Bytes&>::Subscription m_sendSub;
    host::Event<>::Subscription m_tickSub;
    // Between StartAutoDetect and AllOK.
    bool m_scanning = false;
    // The current attempt opened the port and has not closed it yet.
    bool m_attemptOpen = false;
    // The current attempt's wait ran out with bytes received and now waits for their OnComm.
    bool m_inGrace = false;
    // The serial port object's count of bytes received at the send, moved past each burst
    // that was no answer.
    std::uint64_t m_receivedAtSend = 0;
    // Counts InitComm and StartAutoDetect calls: a tick suspended across one of them stops.
    std::uint32_t m_scan = 0;
    // Cleared on release, so that a tick suspended in the event pump or in an event
    // raise does not go on with a released detector.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vt58::detect
