#pragma once
// The main window's controls in memory, set up from the window's layout table,
// for testing window logic without a display.

#include "host/Form.h"
#include "window/Control.h"

#include <array>
#include <string>
#include <vector>

namespace vt58::test {

class FakeForm : public host::Form {
public:
    FakeForm();

    std::string text(std::string_view name) const override { return text(control(name)); }
    void setText(std::string_view name, const std::string& text) override { setText(control(name), text); }
    void appendText(std::string_view name, const std::string& text) override { appendText(control(name), text); }
    int selected(std::string_view name) const override { return selected(control(name)); }
    bool setSelected(std::string_view name, int position) override { return setSelected(control(name), position); }
    int count(std::string_view name) const override { return count(control(name)); }
    std::string itemText(std::string_view name, int position) const override
    {
        return itemText(control(name), position);
    }
    void clearItems(std::string_view name) override { clearItems(control(name)); }
    void addItem(std::string_view name, const std::string& text) override { addItem(control(name), text); }
    bool enabled(std::string_view name) const override { return enabled(control(name)); }
    void setEnabled(std::string_view name, bool on) override { setEnabled(control(name), on); }

    // The same, for a test that names the control by the window's own list.
    std::string text(window::Control c) const;
    void setText(window::Control c, const std::string& text);
    void appendText(window::Control c, const std::string& text);
    int selected(window::Control c) const { return at(c).selected; }
    bool setSelected(window::Control c, int position);
    int count(window::Control c) const { return static_cast<int>(at(c).items.size()); }
    std::string itemText(window::Control c, int position) const;
    void clearItems(window::Control c);
    void addItem(window::Control c, const std::string& text);
    bool enabled(window::Control c) const { return at(c).enabled; }
    void setEnabled(window::Control c, bool on) { at(c).enabled = on; }

    // What an operator does.
    void click(window::Control c) { Click(window::controlName(c)); }
    void choose(window::Control c, int position) { setSelected(c, position); }
    void type(window::Control c, const std::string& text) { setText(c, text); }
    void leave(window::Control c) { FocusLeave(window::controlName(c)); }

    int caret(window::Control c) const { return at(c).caret; }
    // Lines of the monitor pane, split at CR LF.
    std::vector<std::string> monitorLines() const;

private:
    struct State {
        std::string text;
        std::vector<std::string> items;
        int selected = -1;
        bool enabled = true;
        bool editable = false;
        bool list = false;
        int caret = 0;
    };
    // Ends the test run on a name the main window does not have: the logic asked for it.
    static window::Control control(std::string_view name);
    State& at(window::Control c) { return m_controls[static_cast<std::size_t>(c)]; }
    const State& at(window::Control c) const { return m_controls[static_cast<std::size_t>(c)]; }
    std::array<State, window::controlCount> m_controls;
};

} // namespace vt58::test
