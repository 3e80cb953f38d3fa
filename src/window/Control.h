#pragma once
// The main window's controls, each with the object name the form knows it by.

#include <optional>
#include <string_view>

namespace vt58::window {

// The main window's controls, in the reading order of its layout.
enum class Control {
    Label5,
    Frame1,
    ComboPort,
    Combt,
    StopBit,
    Parity,
    cmdClosePort,
    cmdOpenPort,
    Command1,
    Frame15,
    Slaveaddr,
    Command16,
    Frame3,
    CH1,
    Command8,
    CH2,
    Command9,
    Command12,
    Frame2,
    Command24,
    Command3,
    just1,
    Command2,
    Command13,
    just2,
    Command14,
    Command19,
    Command22,
    Frame4,
    Command10,
    Command26,
    Array_type_CH1,
    Command27,
    Command41,
    Array_type_CH2,
    Command40,
    Command15,
    Command11,
    Frame5,
    Command21,
    fhGPRSaddr,
    Command20,
    Frame7,
    Command6,
    bt,
    Command7,
    Frame6,
    NtcTemp,
    Command25,
    Frame24,
    Command64,
    usart_stop,
    Command65,
    Frame23,
    Command60,
    usart_PS,
    Command55,
    Frame8,
    random_ID,
    Command36,
    Command23,
    txtMonitor,
    Count
};

constexpr int controlCount = static_cast<int>(Control::Count);

// The control's name, as the window's objectName.
std::string_view controlName(Control c);
// The control of that name; nothing for a name the main window does not have.
std::optional<Control> controlNamed(std::string_view name);

} // namespace vt58::window
