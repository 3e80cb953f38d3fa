#pragma once
// The main window's life around its serial port: load, the port group's open and close,
// the saved port and PC baud rate, the clear and reset buttons, and unload.

#include "comm/SerialLayer.h"
#include "comm/cComm.h"
#include "host/Dialogs.h"
#include "host/EventPump.h"
#include "host/Services.h"
#include "host/Timer.h"
#include "window/Controls.h"
#include "window/DetectionRun.h"
#include "window/MainState.h"
#include "window/RegisterAccess.h"

#include <memory>
#include <optional>
#include <string>

namespace vt58::window {

class MainForm {
public:
    static constexpr const char* section = "Config";
    static constexpr const char* keyComPort = "ComPort";
    static constexpr const char* keyBaudrate = "Baudrate";
    static constexpr int replyIntervalMs = 300;

    // The timers must outlive this object. Timer1 is set to its 300 ms interval, disabled.
    MainForm(host::Form& form, host::Services& services, comm::SerialLayer& sio, host::Timer& Timer1,
        host::Timer& timerPCComm);
    ~MainForm();
    MainForm(const MainForm&) = delete;
    MainForm& operator=(const MainForm&) = delete;

    // Runs once; later calls do nothing.
    void load();
    // Closes the port and releases the detection run, the register access and the serial port
    // object. Called while a handler is suspended in a nested event pump or message box, it
    // closes the port and releases the detection run at once, and keeps the register access
    // and the serial port object until a later call made outside such nesting (the destructor
    // makes one). Safe to call any number of times.
    void unload();
    bool loaded() const { return m_loaded; }
    // True once unload has released everything.
    bool released() const { return m_released; }

    void SetButtonState();

    // The serial port object while loaded and not released; null otherwise.
    comm::cComm* oComm() const { return m_oComm.get(); }
    // The detection run and its detector oAC while loaded and not released; null otherwise.
    DetectionRun* detection() const { return m_detection.get(); }

    // The treatment of a stored position: a text that is not a whole decimal number
    // gives the default 0. Exposed for the tests.
    static int storedNumber(const std::string& text);

    MainState state;

private:
    // Counts the calls in progress, so that unload knows whether a handler is suspended.
    class NestingPump : public host::EventPump {
    public:
        NestingPump(host::EventPump& inner, int& depth)
            : m_inner(inner)
            , m_depth(depth)
        {
        }
        void processEvents() override;

    private:
        host::EventPump& m_inner;
        int& m_depth;
    };
    class NestingDialogs : public host::Dialogs {
    public:
        NestingDialogs(host::Dialogs& inner, int& depth)
            : m_inner(inner)
            , m_depth(depth)
        {
        }
        void messageBox(
            const std::string& text, host::MessageIcon icon, const std::optional<std::string>& title) override;

    private:
        host::Dialogs& m_inner;
        int& m_depth;
    };

    void onClick(Control c);
    void onBaudRule(Control c);
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void releaseObjects();
    std::string readSetting(const char* key);
    void writeSetting(const char* key, int value);

    Controls m_form;
    host::Services& m_services;
    comm::SerialLayer& m_sio;
    host::Timer& m_Timer1;
    host::Timer& m_timerPCComm;
    int m_nesting = 0;
    NestingPump m_pump;
    NestingDialogs m_dialogs;
    bool m_loaded = false;
    bool m_released = false;
    std::unique_ptr<comm::cComm> m_oComm;
    std::unique_ptr<RegisterAccess> m_registers;
    std::unique_ptr<DetectionRun> m_detection;
    Controls::Subscription m_clickSub;
    Controls::Subscription m_selectionSub;
    Controls::Subscription m_focusSub;
};

} // namespace vt58::window
