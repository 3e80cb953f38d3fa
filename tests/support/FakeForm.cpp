/*
 * Keeps one State per control, filled from the layout table, and answers the form interface from
 * it. For an editable list, setText and setSelected keep the text and the selected position in
 * step, while a fixed list derives its text from the selection. Of the methods here only
 * setSelected raises an event, so a test that needs a handler to run must go through it.
 */
#include "FakeForm.h"

#include "window/Layout.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vt58::test {

using window::ControlKind;

FakeForm::FakeForm()
{
    for (const auto& row : window::mainLayout()) {
        State& s = at(row.control);
        s.list = row.kind == ControlKind::FixedList || row.kind == ControlKind::EditableList;
        s.editable = row.kind == ControlKind::EditableList;
        s.text = std::string(row.text);
        s.enabled = row.startsEnabled;
        for (auto e : row.entries)
            s.items.emplace_back(e);
    }
}

window::Control FakeForm::control(std::string_view name)
{
    const auto c = window::controlNamed(name);
    // The fake runs without Qt in the fuzzers too: a name no control has is a fault of the caller.
    if (!c) {
        std::fprintf(stderr, "no control %s\n", std::string(name).c_str());
        std::abort();
    }
    return *c;
}

std::string FakeForm::text(window::Control c) const
{
    const State& s = at(c);
    // The stored text of a fixed list is never read back here; with nothing selected the result is
    // empty.
    if (s.list && !s.editable)
        return s.selected >= 0 ? s.items[static_cast<std::size_t>(s.selected)] : std::string();
    return s.text;
}

void FakeForm::setText(window::Control c, const std::string& text)
{
    State& s = at(c);
    s.text = text;
    if (s.list) {
        // New text drops the selection, and an editable list then selects the item equal to it.
        // The loop does not stop at a match, so with items A, B, A the text A selects position 2.
        // A fixed list ends with no selection.
        s.selected = -1;
        for (std::size_t i = 0; s.editable && i < s.items.size(); ++i)
            if (s.items[i] == text)
                s.selected = static_cast<int>(i);
    }
}

void FakeForm::appendText(window::Control c, const std::string& text)
{
    State& s = at(c);
    s.text += text;
    s.caret = static_cast<int>(s.text.size());
}

bool FakeForm::setSelected(window::Control c, int position)
{
    State& s = at(c);
    // Position -1 is valid and clears the selection; anything else outside the items changes
    // nothing and returns false.
    if (position < -1 || position >= static_cast<int>(s.items.size()))
        return false;
    const bool changed = s.selected != position;
    s.selected = position;
    if (s.editable)
        s.text = position >= 0 ? s.items[static_cast<std::size_t>(position)] : std::string();
    // Raised once the state is complete, so a handler reads the new selection and text. Choosing
    // the current position again raises nothing.
    if (changed)
        SelectionChange(window::controlName(c));
    return true;
}

std::string FakeForm::itemText(window::Control c, int position) const
{
    const State& s = at(c);
    if (position < 0 || position >= static_cast<int>(s.items.size()))
        return {};
    return s.items[static_cast<std::size_t>(position)];
}

void FakeForm::clearItems(window::Control c)
{
    State& s = at(c);
    s.items.clear();
    // The text of an editable list stays as it was, and no event is raised.
    s.selected = -1;
}

void FakeForm::addItem(window::Control c, const std::string& text)
{
    at(c).items.push_back(text);
}

std::vector<std::string> FakeForm::monitorLines() const
{
    std::vector<std::string> lines;
    const std::string& t = at(window::Control::txtMonitor).text;
    std::size_t start = 0;
    for (;;) {
        const auto at = t.find("\r\n", start);
        if (at == std::string::npos) {
            // A closing CR LF adds no empty last line, but empty lines between others are kept:
            // "a\r\n\r\nb\r\n" gives "a", "", "b".
            if (start < t.size())
                lines.push_back(t.substr(start));
            break;
        }
        lines.push_back(t.substr(start, at - start));
        start = at + 2;
    }
    return lines;
}

} // namespace vt58::test
