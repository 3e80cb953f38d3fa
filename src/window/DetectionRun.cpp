/*
 * Runs the automatic search for an answering port and baud rate behind Command1. A click makes a
 * fresh detector and hands it the serial port object, the reply timer and the probe frame; from
 * then on the detector reports back through its events. Their handlers log each attempt, select
 * the port and rate that answered and, at the end, release the detector and enable the button
 * again.
 */
#include "window/DetectionRun.h"

#include "codec/Module1.h"
#include "codec/Rtu.h"
#include "device/Registers.h"
#include "window/Monitor.h"
#include "window/ReplyKind.h"

#include <charconv>
#include <string>
#include <string_view>

namespace vt58::window {

namespace {
// The whole text as a decimal number.
bool readNumber(std::string_view text, std::int32_t& out)
{
    // from_chars stops at the first character that does not fit, so the end must be checked too:
    // "9600" is read as 9600, while "9600x" is refused although out has been written.
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}
} // namespace

DetectionRun::DetectionRun(
    Controls form, comm::cComm& oComm, host::Timer& Timer1, host::EventPump& pump, MainState& state)
    : m_form(form)
    , m_oComm(oComm)
    , m_Timer1(Timer1)
    , m_pump(pump)
    , m_state(state)
{
    setDetector(std::make_unique<detect::cAutoComm>(m_pump));
    m_clickSub = m_form.onClick([this](Control c) {
        if (c == Control::Command1)
            Command1_Click();
    });
}

DetectionRun::~DetectionRun()
{
    // The click goes first, so that no new run can start while the detector is being released.
    m_clickSub.reset();
    setDetector(nullptr);
}

void DetectionRun::stop()
{
    // A completed run leaves no detector behind, so there may be nothing to stop.
    if (m_oAC)
        m_oAC->stop();
}

codec::Bytes DetectionRun::ProbeFrame()
{
    return codec::readRequest(device::ProbeAddress, device::ProbeRegister, device::ProbeCount).frame;
}

void DetectionRun::setDetector(std::unique_ptr<detect::cAutoComm> detector)
{
    // These subscriptions belong to the old detector's events, so they are dropped before it is
    // replaced, and a detector on its way out no longer calls the handlers here.
    m_startSub.reset();
    m_endSub.reset();
    m_recvSub.reset();
    m_allSub.reset();
    // The detector held before may be the one whose tick or event is running: it stops
    // itself when it finds it has been released.
    m_oAC = std::move(detector);
    if (!m_oAC)
        return;
    m_startSub = m_oAC->StartDetect.subscribe([this](std::int32_t p, std::int32_t r) { oAC_StartDetect(p, r); });
    m_endSub = m_oAC->EndDetect.subscribe([this](std::int32_t p, std::int32_t r, bool ok) { oAC_EndDetect(p, r, ok); });
    m_recvSub = m_oAC->RecvData.subscribe([this](codec::Bytes& d, bool& c) { oAC_RecvData(d, c); });
    m_allSub = m_oAC->AllOK.subscribe([this] { oAC_AllOK(); });
}

void DetectionRun::Command1_Click()
{
    // A disabled button gives no click.
    if (!m_form.enabled(Control::Command1))
        return;
    m_form.setText(Control::CH1, " ");
    m_form.setSelected(Control::bt, 0);
    m_form.setText(Control::just1, " ");
    m_form.setText(Control::fhGPRSaddr, " ");
    const codec::Bytes probe = ProbeFrame();
    // The button stays disabled until oAC_AllOK, and together with the check above this keeps a
    // second run from starting over the first.
    m_form.setEnabled(Control::Command1, false);
    m_state.ReplyKind = replykind::None;
    setDetector(std::make_unique<detect::cAutoComm>(m_pump));
    m_oAC->InitComm(m_oComm, m_Timer1, probe);
    // Keep this call last: a window closed while the detector pumps events can destroy this object
    // before the call returns.
    m_oAC->StartAutoDetect();
}

void DetectionRun::oAC_StartDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate)
{
    window::AppendMonitor(
        m_form, "开始检测: COM-" + std::to_string(CurCommPort) + ", 波特率 = " + std::to_string(CurBaudrate));
}

void DetectionRun::oAC_EndDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK)
{
    window::AppendMonitor(m_form,
        "完成检测: COM-" + std::to_string(CurCommPort) + ", 波特率 = " + std::to_string(CurBaudrate) + ", "
            + (isOK ? "通讯正常" : "通讯超时"));
}

void DetectionRun::oAC_RecvData(codec::Bytes& outData, bool& isContinue)
{
    window::AppendMonitor(m_form, "收到: \r\n    " + m_oAC->GetHEXString(outData));
    // The flag is the detector's own variable, passed by reference, so this is the answer it gets
    // back.
    isContinue = false;

    // Read both first: a selection change runs the window's handlers.
    const std::int32_t port = m_oAC->ComPort();
    const std::int32_t rate = m_oAC->Baudrate();
    // Entries are compared as numbers: for port 10, "COM10" is cut to "10" and matches. With no
    // match the selection stays as it was.
    for (int i = 0; i < m_form.count(Control::ComboPort); ++i) {
        const std::string entry = m_form.itemText(Control::ComboPort, i);
        std::int32_t n = 0;
        if (entry.starts_with("COM") && readNumber(std::string_view(entry).substr(3), n) && n == port) {
            m_form.setSelected(Control::ComboPort, i);
            break;
        }
    }

    for (int i = 0; i < m_form.count(Control::Combt); ++i) {
        std::int32_t n = 0;
        if (readNumber(m_form.itemText(Control::Combt, i), n) && n == rate) {
            m_form.setSelected(Control::Combt, i);
            break;
        }
    }
}

void DetectionRun::oAC_AllOK()
{
    window::AppendMonitor(m_form, "检测完成!");
    // Released before the button is enabled, so a new click finds no old detector.
    setDetector(nullptr);
    m_form.setEnabled(Control::Command1, true);
}

} // namespace vt58::window
