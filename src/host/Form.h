#pragma once
// The controls of a window, reached by name: text fields, lists, buttons and labels.
// The window logic works through this, so that it runs with or without a display.

#include "host/Event.h"

#include <string>
#include <string_view>

namespace vt58::host {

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

class Form {
public:
    virtual ~Form() = default;

    // Text of a text field, of a list (its edit text or selected entry), or caption.
    virtual std::string text(Control c) const = 0;
    // On an editable list this leaves no position selected.
    virtual void setText(Control c, const std::string& text) = 0;
    // Appends to a text pane and puts the caret at the new end, scrolling to it.
    virtual void appendText(Control c, const std::string& text) = 0;

    virtual int selected(Control c) const = 0;
    // A position outside -1 .. count-1 leaves the list unchanged and returns false.
    // A change of position raises SelectionChange, as an operator's choice does.
    virtual bool setSelected(Control c, int position) = 0;
    virtual int count(Control c) const = 0;
    virtual std::string itemText(Control c, int position) const = 0;
    virtual void clearItems(Control c) = 0;
    virtual void addItem(Control c, const std::string& text) = 0;

    virtual bool enabled(Control c) const = 0;
    virtual void setEnabled(Control c, bool on) = 0;

    Event<Control> Click;
    Event<Control> SelectionChange;
    Event<Control> FocusLeave;
};

} // namespace vt58::host
