#pragma once
// The main window's one channel to the module: a command framed, sent and logged,
// and its reply collected after the line has gone quiet, checked and decoded.

#include "codec/Bytes.h"
#include "comm/cComm.h"
#include "host/Dialogs.h"
#include "host/Event.h"
#include "host/Timer.h"
#include "window/Controls.h"
#include "window/MainState.h"

#include <cstdint>
#include <string>

namespace vt58::window {

class ReplyCycle {
public:
    // Takes Timer1's owner handler and subscribes to oComm's OnComm; Timer1's
    // interval is the window's.
    ReplyCycle(Controls form, comm::cComm& oComm, host::Timer& Timer1, host::Dialogs& dialogs, MainState& state);
    ~ReplyCycle();
    ReplyCycle(const ReplyCycle&) = delete;
    ReplyCycle& operator=(const ReplyCycle&) = delete;

    // A command in hex text without its CRC, its first token the station address.
    void SendCommand(const std::string& text);

    // The two bytes as a big-endian signed 16-bit value.
    static void byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B);

    const codec::Bytes& RecvFrame() const { return m_RecvFrame; }
    float ReplyValue() const { return m_ReplyValue; }

private:
    void OnComm();
    void Timer1Tick();
    void ProcessReply();
    void Decode(std::int32_t kind);

    Controls m_form;
    comm::cComm& m_oComm;
    host::Timer& m_Timer1;
    host::Dialogs& m_dialogs;
    MainState& m_state;
    codec::Bytes m_RecvFrame;
    // The last decoded value; it persists from one reply to the next.
    float m_ReplyValue = 0;
    host::Event<>::Subscription m_onComm;
};

} // namespace vt58::window
