#pragma once
// The main window's controls as the window logic reaches them: the host's form, by each
// control's object name.

#include "host/Form.h"
#include "window/Control.h"

#include <functional>
#include <string>

namespace vt58::window {

class Controls {
public:
    using Subscription = host::Event<std::string_view>::Subscription;
    using Handler = std::function<void(Control)>;

    // form must outlive every copy.
    Controls(host::Form& form)
        : m_form(&form)
    {
    }

    std::string text(Control c) const { return m_form->text(controlName(c)); }
    void setText(Control c, const std::string& text) { m_form->setText(controlName(c), text); }
    void appendText(Control c, const std::string& text) { m_form->appendText(controlName(c), text); }
    int selected(Control c) const { return m_form->selected(controlName(c)); }
    bool setSelected(Control c, int position) { return m_form->setSelected(controlName(c), position); }
    int count(Control c) const { return m_form->count(controlName(c)); }
    std::string itemText(Control c, int position) const { return m_form->itemText(controlName(c), position); }
    void clearItems(Control c) { m_form->clearItems(controlName(c)); }
    void addItem(Control c, const std::string& text) { m_form->addItem(controlName(c), text); }
    bool enabled(Control c) const { return m_form->enabled(controlName(c)); }
    void setEnabled(Control c, bool on) { m_form->setEnabled(controlName(c), on); }

    // The form's events for the main window's controls; a name it does not have is not theirs.
    Subscription onClick(Handler h) { return on(m_form->Click, std::move(h)); }
    Subscription onSelectionChange(Handler h) { return on(m_form->SelectionChange, std::move(h)); }
    Subscription onFocusLeave(Handler h) { return on(m_form->FocusLeave, std::move(h)); }

private:
    static Subscription on(host::Event<std::string_view>& event, Handler h)
    {
        return event.subscribe([h = std::move(h)](std::string_view name) {
            if (const auto c = controlNamed(name))
                h(*c);
        });
    }

    host::Form* m_form;
};

} // namespace vt58::window
