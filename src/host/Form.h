#pragma once
// The controls of a window, reached by their object names: text fields, lists, buttons and
// labels. The window logic works through this, so that it runs with or without a display.

#include "host/Event.h"

#include <string>
#include <string_view>

namespace vt58::host {

class Form {
public:
    virtual ~Form() = default;

    // Text of a text field, of a list (its edit text or selected entry), or caption.
    virtual std::string text(std::string_view control) const = 0;
    // On an editable list this leaves no position selected.
    virtual void setText(std::string_view control, const std::string& text) = 0;
    // Appends to a text pane and puts the caret at the new end, scrolling to it.
    virtual void appendText(std::string_view control, const std::string& text) = 0;

    virtual int selected(std::string_view control) const = 0;
    // A position outside -1 .. count-1 leaves the list unchanged and returns false.
    // A change of position raises SelectionChange, as an operator's choice does.
    virtual bool setSelected(std::string_view control, int position) = 0;
    virtual int count(std::string_view control) const = 0;
    virtual std::string itemText(std::string_view control, int position) const = 0;
    virtual void clearItems(std::string_view control) = 0;
    virtual void addItem(std::string_view control, const std::string& text) = 0;

    virtual bool enabled(std::string_view control) const = 0;
    virtual void setEnabled(std::string_view control, bool on) = 0;

    Event<std::string_view> Click;
    Event<std::string_view> SelectionChange;
    Event<std::string_view> FocusLeave;
};

} // namespace vt58::host
