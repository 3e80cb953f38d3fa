#pragma once
// The monitor pane's one way in: a line appended and scrolled to.

#include "window/Controls.h"

#include <string>

namespace vt58::window {

// Appends text and CR LF to the monitor pane; the text may hold CR LF itself.
inline void AppendMonitor(Controls form, const std::string& text)
{
    form.appendText(Control::txtMonitor, text + "\r\n");
}

} // namespace vt58::window
