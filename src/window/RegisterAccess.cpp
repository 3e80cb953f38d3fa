/*
 * Turns a button click into a request: the click is looked up in the operation tables, the form's
 * fields are checked, the expected reply kind is recorded in the shared MainState and the text
 * goes to the reply cycle. The checks come before any change, so a click refused by them leaves
 * the fields and the kind as they were.
 */
#include "window/RegisterAccess.h"

#include "window/Layout.h"
#include "window/Operations.h"
#include "window/ReplyKind.h"

namespace vt58::window {

// The window reads and writes the module's register table.
using namespace device;

RegisterAccess::RegisterAccess(
    Controls form, comm::cComm& oComm, host::Timer& Timer1, host::Dialogs& dialogs, MainState& state)
    : m_form(form)
    , m_dialogs(dialogs)
    , m_state(state)
    , m_cycle(form, oComm, Timer1, dialogs, state)
{
    m_click = m_form.onClick([this](Control c) { onClick(c); });
}

void RegisterAccess::onClick(Control c)
{
    if (const auto* op = findReadOperation(c))
        read(*op);
    else if (const auto* op = findSetOperation(c))
        set(*op);
}

void RegisterAccess::read(const ReadOperation& op)
{
    // A request that cannot be addressed is not made at all: nothing cleared or recorded.
    const auto a = addressDigits(m_form.text(Control::Slaveaddr));
    if (!a)
        return invalid(Control::Slaveaddr);
    for (Control c : op.clears)
        clear(c);
    // Recorded before the send, because a reply is decoded by the kind held when it is processed.
    m_state.ReplyKind = op.kind;
    m_cycle.SendCommand(*a + readTemplate(op));
}

void RegisterAccess::set(const SetOperation& op)
{
    if (op.selectionCheck && m_form.selected(*op.selectionCheck) == -1) {
        m_dialogs.messageBox(std::string(SelectFirstMessage), host::MessageIcon::None, std::nullopt);
        return;
    }
    const auto a = addressDigits(m_form.text(Control::Slaveaddr));
    if (!a)
        return invalid(Control::Slaveaddr);
    // setText replaces this whenever it returns nothing.
    Control bad = Control::Count;
    const auto rest = setText(op, m_form, bad);
    if (!rest)
        return invalid(bad);
    // This kind has no decoder, so the reply leaves the fields alone.
    m_state.ReplyKind = replykind::Set;
    m_cycle.SendCommand(*a + *rest);
}

void RegisterAccess::clear(Control c)
{
    // A list is emptied by position -1, any other field by a single space.
    if (window::placementOf(c).kind == window::ControlKind::FixedList)
        m_form.setSelected(c, -1);
    else
        m_form.setText(c, " ");
}

void RegisterAccess::invalid(Control c)
{
    m_dialogs.messageBox(invalidInputMessage(c), host::MessageIcon::Information, std::nullopt);
}

} // namespace vt58::window
