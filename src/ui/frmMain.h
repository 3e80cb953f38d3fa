#pragma once
// The main window: its controls laid out from the layout table with absolute geometry, the
// controls offered to the window logic by name, and the logic's load and unload.

#include "comm/SerialLayer.h"
#include "host/Form.h"
#include "host/Services.h"
#include "host/Timer.h"
#include "window/MainForm.h"

#include <QWidget>

#include <array>
#include <memory>
#include <string>

class QPlainTextEdit;
class QTimer;

namespace vt58::ui {

class frmMain : public QWidget, public host::Form {
    Q_OBJECT
public:
    // services and sio must outlive the window.
    frmMain(host::Services& services, comm::SerialLayer& sio, QWidget* parent = nullptr);
    ~frmMain() override;

    // Loads the window on its first call (port probing and saved settings), centres it, then
    // shows it without waiting and makes it the active window.
    void showWindow();

    QWidget* control(host::Control c) const { return m_widgets[static_cast<std::size_t>(c)]; }
    window::MainForm& logic() { return *m_main; }
    host::Timer& Timer1() { return *m_Timer1; }
    host::Timer& timerPCComm() { return *m_timerPCComm; }

    std::string text(host::Control c) const override;
    void setText(host::Control c, const std::string& text) override;
    void appendText(host::Control c, const std::string& text) override;
    int selected(host::Control c) const override;
    bool setSelected(host::Control c, int position) override;
    int count(host::Control c) const override;
    std::string itemText(host::Control c, int position) const override;
    void clearItems(host::Control c) override;
    void addItem(host::Control c, const std::string& text) override;
    bool enabled(host::Control c) const override;
    void setEnabled(host::Control c, bool on) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void ensureLoaded();
    void setMonitorText(const std::string& text);

    std::array<QWidget*, host::controlCount> m_widgets {};
    QPlainTextEdit* m_monitor = nullptr;
    // The pane's text as the logic wrote it, CR LF line ends included; the widget shows LF.
    std::string m_monitorText;
    bool m_writingMonitor = false;
    bool m_closing = false;
    QTimer* m_unloadRetry = nullptr;
    std::unique_ptr<host::Timer> m_Timer1;
    std::unique_ptr<host::Timer> m_timerPCComm;
    std::unique_ptr<window::MainForm> m_main;
};

} // namespace vt58::ui
