/*
 * Carries the main window from load to unload around one serial port object, which the register
 * access and the detection run share. Clicks open or close the port, and the control states are
 * then set from whether it is really open. Calls into the event pump and message boxes made
 * through the two wrappers are counted in m_nesting, and unload reads that count to decide whether
 * the shared objects can go now or must wait for a later call.
 */
#include "window/MainForm.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

namespace vt58::window {

namespace {
constexpr int btForbidden = 8; // "43000"
constexpr int btInstead = 5; // "9600"
// Valid positions run from 0 to 11; load checks the stored one against this.
constexpr int baudPositions = 12;

// from_chars accepts neither blanks nor a plus sign in front, so they are removed first: " +12 "
// gives 12. Empty text, "12a" and a number too large for int give nothing.
std::optional<int> wholeNumber(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}
} // namespace

void MainForm::NestingPump::processEvents()
{
    ++m_depth;
    m_inner.processEvents();
    --m_depth;
}

void MainForm::NestingDialogs::messageBox(
    const std::string& text, host::MessageIcon icon, const std::optional<std::string>& title)
{
    ++m_depth;
    m_inner.messageBox(text, icon, title);
    --m_depth;
}

MainForm::MainForm(
    host::Form& form, host::Services& services, comm::SerialLayer& sio, host::Timer& Timer1, host::Timer& timerPCComm)
    : m_form(form)
    , m_services(services)
    , m_sio(sio)
    , m_Timer1(Timer1)
    , m_timerPCComm(timerPCComm)
    , m_pump(services.pump, m_nesting)
    , m_dialogs(services.dialogs, m_nesting)
{
    m_Timer1.setEnabled(false);
    m_Timer1.setInterval(replyIntervalMs);
    // Subscribed before load has made any object, so the port handlers check m_oComm for null.
    m_clickSub = m_form.onClick([this](Control c) { onClick(c); });
    m_selectionSub = m_form.onSelectionChange([this](Control c) { onBaudRule(c); });
    m_focusSub = m_form.onFocusLeave([this](Control c) { onBaudRule(c); });
}

MainForm::~MainForm()
{
    // Destroyed from inside a nested call, the objects must go all the same: nothing outlives us.
    m_nesting = 0;
    unload();
}

int MainForm::storedNumber(const std::string& text)
{
    return wholeNumber(text).value_or(0);
}

std::string MainForm::readSetting(const char* key)
{
    // A missing entry reads as "0", the first position of a list.
    return m_services.settings.read(m_services.applicationName, section, key, "0");
}

void MainForm::writeSetting(const char* key, int value)
{
    m_services.settings.write(m_services.applicationName, section, key, std::to_string(value));
}

void MainForm::load()
{
    // An unload before the first load also sets m_released, and the window can then no longer be
    // loaded.
    if (m_loaded || m_released)
        return;
    m_loaded = true;
    state.AllowMonitor = true;
    m_form.setSelected(Control::StopBit, 0);
    m_form.setSelected(Control::Parity, 0);

    // The window's own reply handling hears OnComm and Timer1 before any detector does.
    m_oComm = std::make_unique<comm::cComm>(m_sio, m_services.clock);
    m_registers = std::make_unique<RegisterAccess>(m_form, *m_oComm, m_Timer1, m_dialogs, state);
    m_detection = std::make_unique<DetectionRun>(m_form, *m_oComm, m_Timer1, m_pump, state);

    m_oComm->InitObject(m_timerPCComm);
    SetButtonState();

    std::vector<std::int32_t> ports;
    const std::int32_t found = m_oComm->GetComPortList(ports);
    if (found > 0) {
        m_form.clearItems(Control::ComboPort);
        for (std::int32_t i = 0; i < found; ++i)
            m_form.addItem(Control::ComboPort, "COM" + std::to_string(ports[static_cast<std::size_t>(i)]));
        // The stored number is a position, not a port number: with COM3 and COM5 listed, 1 selects
        // COM5. With only one port listed, 1 is out of range and selects nothing.
        const int pos = storedNumber(readSetting(keyComPort));
        if (pos >= 0 && pos < m_form.count(Control::ComboPort))
            m_form.setSelected(Control::ComboPort, pos);
    } else {
        m_services.dialogs.messageBox("未发现串口!", host::MessageIcon::Information, std::string("警告"));
    }

    // -1 is a stored "no selection"; anything else outside the list is taken as the default.
    int baud = storedNumber(readSetting(keyBaudrate));
    // For example, 11 is kept and 12 becomes 0.
    if (baud < -1 || baud >= baudPositions)
        baud = 0;
    m_form.setSelected(Control::Combt, baud);
}

void MainForm::SetButtonState()
{
    // Asks the port itself, so after a failed open the port list and the open button stay enabled.
    const bool open = m_oComm && m_oComm->PortOpen();
    m_form.setEnabled(Control::ComboPort, !open);
    m_form.setEnabled(Control::cmdOpenPort, !open);
    m_form.setEnabled(Control::cmdClosePort, open);
}

void MainForm::onClick(Control c)
{
    switch (c) {
    case Control::cmdOpenPort:
        cmdOpenPort_Click();
        break;
    case Control::cmdClosePort:
        cmdClosePort_Click();
        break;
    case Control::Command23:
        m_form.setText(Control::txtMonitor, " ");
        break;
    case Control::Command10:
        m_form.setSelected(Control::Array_type_CH1, 0);
        m_form.setSelected(Control::Array_type_CH2, 0);
        break;
    case Control::Command24:
        m_form.setText(Control::just1, "0");
        m_form.setText(Control::just2, "0");
        break;
    // Command1 ends here because DetectionRun has its own click subscription.
    default:
        break;
    }
}

void MainForm::onBaudRule(Control c)
{
    // Only bt is corrected, though the handler hears of other controls too. Should the new
    // selection raise the event again, position 5 no longer matches and it ends there.
    if (c == Control::bt && m_form.selected(Control::bt) == btForbidden)
        m_form.setSelected(Control::bt, btInstead);
}

void MainForm::cmdOpenPort_Click()
{
    if (!m_oComm || m_form.text(Control::ComboPort).empty())
        return;
    // With no PC baud rate chosen there is nothing to open, as with no port.
    const std::string rate = m_form.text(Control::Combt);
    const std::string entry = m_form.text(Control::ComboPort);
    // "COM7" gives 7; an entry without the prefix gives no port, and the click then does nothing.
    const auto port = entry.rfind("COM", 0) == 0 ? wholeNumber(std::string_view(entry).substr(3)) : std::nullopt;
    const auto baud = wholeNumber(rate);
    if (!port || !baud)
        return;
    // Positions are passed on, not the texts shown: stop bits "2" goes out as 1 and "Even" as 2.
    const int stop = m_form.selected(Control::StopBit);
    const int parity = m_form.selected(Control::Parity);

    m_oComm->OpenComm(*port, *baud, stop, parity);
    SetButtonState();
    // Positions are saved, as load expects to read them.
    writeSetting(keyComPort, m_form.selected(Control::ComboPort));
    writeSetting(keyBaudrate, m_form.selected(Control::Combt));
    m_form.setEnabled(Control::Command1, false);
}

void MainForm::cmdClosePort_Click()
{
    if (!m_oComm)
        return;
    m_oComm->CloseComm();
    SetButtonState();
    m_form.setEnabled(Control::Command1, true);
}

void MainForm::unload()
{
    if (m_released)
        return;
    if (m_oComm)
        m_oComm->CloseComm();
    // The detection run may be the one suspended in the pump: it stops itself when released
    // there, and what it still holds on its way out is kept until the nesting has unwound.
    m_detection.reset();
    // m_released stays false here, so that a later call comes past the check at the top and
    // finishes the release.
    if (m_nesting > 0)
        return;
    releaseObjects();
    m_released = true;
}

void MainForm::releaseObjects()
{
    // The detection run and the register access were both given a reference to the serial port
    // object, so it goes last. After unload the first reset finds nothing left to do.
    m_detection.reset();
    m_registers.reset();
    m_oComm.reset();
}

} // namespace vt58::window
