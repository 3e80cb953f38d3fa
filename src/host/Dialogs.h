#pragma once
// Modal message boxes with one OK button.

#include <optional>
#include <string>

namespace vt58::host {

enum class MessageIcon { None, Information };

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Returns when the box is dismissed. Without a title the application's title is shown.
    virtual void messageBox(const std::string& text, MessageIcon icon,
        const std::optional<std::string>& title = std::nullopt)
        = 0;
};

} // namespace vt58::host
