#pragma once
// The main window's controls in memory, set up from the window's layout table,
// for testing window logic without a display.

#include "host/Form.h"

#include <array>
#include <string>
#include <vector>

namespace vt58::test {

class FakeForm : public host::Form {
public:
    FakeForm();

    std::string text(host::Control c) const override;
    void setText(host::Control c, const std::string& text) override;
    void appendText(host::Control c, const std::string& text) override;
    int selected(host::Control c) const override { return at(c).selected; }
    bool setSelected(host::Control c, int position) override;
    int count(host::Control c) const override { return static_cast<int>(at(c).items.size()); }
    std::string itemText(host::Control c, int position) const override;
    void clearItems(host::Control c) override;
    void addItem(host::Control c, const std::string& text) override;
    bool enabled(host::Control c) const override { return at(c).enabled; }
    void setEnabled(host::Control c, bool on) override { at(c).enabled = on; }

    // What an operator does.
    void click(host::Control c) { Click(c); }
    void choose(host::Control c, int position) { setSelected(c, position); }
    void type(host::Control c, const std::string& text) { setText(c, text); }
    void leave(host::Control c) { FocusLeave(c); }

    int caret(host::Control c) const { return at(c).caret; }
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
    State& at(host::Control c) { return m_controls[static_cast<std::size_t>(c)]; }
    const State& at(host::Control c) const { return m_controls[static_cast<std::size_t>(c)]; }
    std::array<State, host::controlCount> m_controls;
};

} // namespace vt58::test
