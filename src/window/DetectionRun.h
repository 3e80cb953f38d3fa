#pragma once
// The main window's auto-detect button "自动查找": a run of a fresh detector on the window's
// serial port object and reply timer, every attempt in the monitor pane, and the answering
// port and PC baud rate selected in the port group.

#include "codec/Bytes.h"
#include "comm/cComm.h"
#include "detect/cAutoComm.h"
#include "host/Event.h"
#include "host/EventPump.h"
#include "host/Timer.h"
#include "window/Controls.h"
#include "window/MainState.h"

#include <cstdint>
#include <memory>

namespace vt58::window {

class DetectionRun {
public:
    // oComm and Timer1 must outlive this object; Timer1's owner handler is the window's.
    DetectionRun(Controls form, comm::cComm& oComm, host::Timer& Timer1, host::EventPump& pump, MainState& state);
    // Releases the detector; mid-scan that stops Timer1 and closes the port the scan opened.
    ~DetectionRun();
    DetectionRun(const DetectionRun&) = delete;
    DetectionRun& operator=(const DetectionRun&) = delete;

    // Ends a run in progress at once, for a window that is closing: no more attempts, the
    // port the scan opened is closed; the detector itself stays until release.
    void stop();

    // The detector of the run in progress, or the one made at construction; none after a run.
    detect::cAutoComm* oAC() const { return m_oAC.get(); }

    static codec::Bytes ProbeFrame();

private:
    void Command1_Click();
    void oAC_StartDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate);
    void oAC_EndDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK);
    void oAC_RecvData(codec::Bytes& outData, bool& isContinue);
    void oAC_AllOK();
    void setDetector(std::unique_ptr<detect::cAutoComm> detector);

    Controls m_form;
    comm::cComm& m_oComm;
    host::Timer& m_Timer1;
    host::EventPump& m_pump;
    MainState& m_state;
    std::unique_ptr<detect::cAutoComm> m_oAC;
    Controls::Subscription m_clickSub;
    host::Event<std::int32_t, std::int32_t>::Subscription m_startSub;
    host::Event<std::int32_t, std::int32_t, bool>::Subscription m_endSub;
    host::Event<codec::Bytes&, bool&>::Subscription m_recvSub;
    host::Event<>::Subscription m_allSub;
};

} // namespace vt58::window
