#pragma once
// The main window's register access: every read and set button, "进入设置", and the
// command and reply cycle behind them.

#include "comm/cComm.h"
#include "host/Dialogs.h"
#include "host/Event.h"
#include "host/Timer.h"
#include "window/Controls.h"
#include "window/MainState.h"
#include "window/ReplyCycle.h"

namespace vt58::window {

struct ReadOperation;
struct SetOperation;

class RegisterAccess {
public:
    // Subscribes to the form's clicks and, through its reply cycle, to oComm's OnComm
    // and Timer1's ticks as their owner. Construct it before any detector shares them.
    RegisterAccess(Controls form, comm::cComm& oComm, host::Timer& Timer1, host::Dialogs& dialogs, MainState& state);
    RegisterAccess(const RegisterAccess&) = delete;
    RegisterAccess& operator=(const RegisterAccess&) = delete;

    ReplyCycle& cycle() { return m_cycle; }

private:
    void onClick(Control c);
    void read(const ReadOperation& op);
    void set(const SetOperation& op);
    void clear(Control c);
    void invalid(Control c);

    Controls m_form;
    host::Dialogs& m_dialogs;
    MainState& m_state;
    ReplyCycle m_cycle;
    Controls::Subscription m_click;
};

} // namespace vt58::window
