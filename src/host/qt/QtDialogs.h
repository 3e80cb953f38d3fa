#pragma once
// Message boxes as modal QMessageBox windows with one OK button.

#include "host/Dialogs.h"

namespace vt58::host::qt {

class QtDialogs : public host::Dialogs {
public:
    void messageBox(const std::string& text, MessageIcon icon, const std::optional<std::string>& title) override;
};

} // namespace vt58::host::qt
