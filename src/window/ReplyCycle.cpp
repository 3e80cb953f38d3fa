/*
 * Sends a command with its CRC and handles the reply once the line is quiet. Each OnComm event
 * restarts Timer1; its tick takes the collected bytes, checks the CRC and runs the decode steps
 * for the kind in the shared MainState. That kind must be set before SendCommand, and while it is
 * None both handlers leave the port's data alone.
 */
#include "window/ReplyCycle.h"

#include "codec/Module1.h"
#include "codec/Rtu.h"
#include "device/Registers.h"
#include "window/ExceptionText.h"
#include "window/Monitor.h"
#include "window/Operations.h"
#include "window/ReplyKind.h"

namespace vt58::window {

// The window reads and writes the module's register table.
using namespace device;

ReplyCycle::ReplyCycle(Controls form, comm::cComm& oComm, host::Timer& Timer1, host::Dialogs& dialogs, MainState& state)
    : m_form(form)
    , m_oComm(oComm)
    , m_Timer1(Timer1)
    , m_dialogs(dialogs)
    , m_state(state)
{
    m_Timer1.setOwnerHandler([this] { Timer1Tick(); });
    m_onComm = m_oComm.OnComm.subscribe([this] { OnComm(); });
}

// The handler captures this, and the timer belongs to someone else, so it must not keep the
// handler.
ReplyCycle::~ReplyCycle()
{
    m_Timer1.setOwnerHandler({});
}

void ReplyCycle::SendCommand(const std::string& text)
{
    // Text that does not parse as hex bytes ends here without a message.
    auto bytes = codec::GetByteArrForHexString(text, " ");
    if (!bytes)
        return;
    codec::appendCRC(*bytes);
    if (!m_oComm.PortOpen()) {
        m_dialogs.messageBox(std::string(PortClosedMessage), host::MessageIcon::Information, std::nullopt);
        return;
    }
    // Whatever came before (a late reply, noise, the tail of a detection run), held or
    // still waiting on the line, would be joined with this command's reply and fail its CRC.
    m_oComm.ReadWaiting();
    m_oComm.DiscardData();
    m_oComm.SendData(*bytes);
    if (m_state.AllowMonitor)
        window::AppendMonitor(m_form, "发送: \r\n" + codec::GetHEXString(*bytes));
}

void ReplyCycle::byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B)
{
    // The first byte is the high one: 0xFF and 0xF1 give -15. A float holds every 16-bit value
    // exactly.
    Nums = static_cast<float>(toSigned16(a, B));
}

void ReplyCycle::OnComm()
{
    if (m_state.ReplyKind == replykind::None)
        return;
    // Off and on again restarts the interval, so a reply arriving in several pieces is processed
    // once, after the last.
    m_Timer1.setEnabled(false);
    m_Timer1.setEnabled(true);
}

void ReplyCycle::Timer1Tick()
{
    m_Timer1.setEnabled(false);
    // A detection run may have taken the port since the timer was started; the bytes are then left
    // for it.
    if (m_state.ReplyKind == replykind::None)
        return;
    ProcessReply();
}

void ReplyCycle::ProcessReply()
{
    if (m_state.ReplyKind == replykind::None)
        return;
    m_RecvFrame = m_oComm.GetData();
    // Shorter data cannot hold a CRC, and the function byte at position 1 is read below.
    if (m_RecvFrame.size() < 2)
        return;
    if (!codec::CheckCRC(m_RecvFrame, static_cast<std::int16_t>(m_RecvFrame.size())))
        return;
    // An exception reply carries no register values, whatever was asked.
    const bool exception = (m_RecvFrame[1] & codec::function::ExceptionFlag) != 0;
    if (!exception)
        Decode(m_state.ReplyKind);
    if (!m_state.AllowMonitor)
        return;
    window::AppendMonitor(m_form, "接收: \r\n" + codec::GetHEXString(m_RecvFrame));
    if (exception && m_RecvFrame.size() >= codec::ExceptionReplyLength)
        window::AppendMonitor(m_form, window::exceptionText(m_RecvFrame[2]));
}

void ReplyCycle::Decode(std::int32_t kind)
{
    // Only data bytes count: the last two are the CRC.
    const auto dataLen = static_cast<int>(m_RecvFrame.size()) - 2;
    // A one-register reply has 7 bytes, so dataLen is 5 and positions 5 and 6 are refused: a
    // pair's second value is then skipped while its first is still shown.
    auto has = [dataLen](int p) { return p >= 0 && p < dataLen; };
    auto byte = [this](int p) { return m_RecvFrame[static_cast<std::size_t>(p)]; };
    bool decoded = false;
    for (const DecodeStep& s : decoderFor(kind)) {
        switch (s.op) {
        case StepOp::Decode:
            decoded = has(s.hi) && has(s.lo);
            if (decoded)
                byte_to_Integer(m_ReplyValue, byte(s.hi), byte(s.lo));
            break;
        case StepOp::Show:
            if (decoded) {
                const auto v = static_cast<std::int32_t>(m_ReplyValue);
                // A field with an errorValue goes through temperatureText, the others through
                // tenthsText.
                m_form.setText(s.target, field(s.field).errorValue ? temperatureText(v) : tenthsText(v));
            }
            // Each Show needs its own Decode; otherwise a short reply would put the first
            // channel's value into the second's field.
            decoded = false;
            break;
        case StepOp::Whole:
            if (has(s.hi) && has(s.lo))
                m_form.setText(s.target, std::to_string(byte(s.hi) * 256 + byte(s.lo)));
            break;
        case StepOp::Select:
            // With hi at -1 the low byte alone is the position; otherwise bytes 0x01 and 0x02 give
            // 258.
            if (has(s.lo) && (s.hi < 0 || has(s.hi)))
                m_form.setSelected(s.target, (s.hi < 0 ? 0 : byte(s.hi) * 256) + byte(s.lo));
            break;
        }
    }
}

} // namespace vt58::window
