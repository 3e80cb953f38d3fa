#pragma once
// The monitor pane's one way in: a line appended and scrolled to.

#include "host/Form.h"

#include <string>

namespace vt58::window {

// Appends text and CR LF to the monitor pane; the text may hold CR LF itself.
inline void AppendMonitor(host::Form& form, const std::string& text)
{
    form.appendText(host::Control::txtMonitor, text + "\r\n");
}

} // namespace vt58::window
