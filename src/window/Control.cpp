/*
 * Translates between the main window's controls and their object names through one table, indexed
 * by the enumerator's value. controlName indexes it directly; controlNamed searches it from the
 * front and gives the index back as the control.
 */
#include "window/Control.h"

#include <array>

namespace vt58::window {

namespace {
// Entry i must name the enumerator with value i, so a new control goes at the same place in both
// lists. A name too many does not compile, but one too few leaves the last entry empty.
constexpr std::array<std::string_view, controlCount> names = {
    "Label5",
    "Frame1",
    "ComboPort",
    "Combt",
    "StopBit",
    "Parity",
    "cmdClosePort",
    "cmdOpenPort",
    "Command1",
    "Frame15",
    "Slaveaddr",
    "Command16",
    "Frame3",
    "CH1",
    "Command8",
    "CH2",
    "Command9",
    "Command12",
    "Frame2",
    "Command24",
    "Command3",
    "just1",
    "Command2",
    "Command13",
    "just2",
    "Command14",
    "Command19",
    "Command22",
    "Frame4",
    "Command10",
    "Command26",
    "Array_type_CH1",
    "Command27",
    "Command41",
    "Array_type_CH2",
    "Command40",
    "Command15",
    "Command11",
    "Frame5",
    "Command21",
    "fhGPRSaddr",
    "Command20",
    "Frame7",
    "Command6",
    "bt",
    "Command7",
    "Frame6",
    "NtcTemp",
    "Command25",
    "Frame24",
    "Command64",
    "usart_stop",
    "Command65",
    "Frame23",
    "Command60",
    "usart_PS",
    "Command55",
    "Frame8",
    "random_ID",
    "Command36",
    "Command23",
    "txtMonitor",
};
}

std::string_view controlName(Control c)
{
    // Control::Count has no entry, so at() throws std::out_of_range for it.
    return names.at(static_cast<std::size_t>(c));
}

std::optional<Control> controlNamed(std::string_view name)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<Control>(i);
    return std::nullopt;
}

} // namespace vt58::window
