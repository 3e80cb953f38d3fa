#pragma once
// The main window: its controls laid out from the layout table with absolute geometry, the
// controls offered to the window logic by name, and the logic's load and unload.

#include "comm/SerialLayer.h"
#include "host/Form.h"
#include "host/Services.h"
#include "host/Timer.h"
#include "window/Control.h"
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

    QWidget* control(window::Control c) const { return m_widgets[static_cast<std::size_t>(c)]; }
    window::MainForm& logic() { return *m_main; }
    host::Timer& Timer1() { return *m_Timer1; }
    host::Timer& timerPCComm() { return *m_timerPCComm; }

    std::string text(std::string_view name) const override;
    void setText(std::string_view name, const std::string& text) override;
    void appendText(std::string_view name, const std::string& text) override;
    int selected(std::string_view name) const override;
    bool setSelected(std::string_view name, int position) override;
    int count(std::string_view name) const override;
    std::string itemText(std::string_view name, int position) const override;
    void clearItems(std::string_view name) override;
    void addItem(std::string_view name, const std::string& text) override;
    bool enabled(std::string_view name) const override;
    void setEnabled(std::string_view name, bool on) override;

    // The same, by the main window's own list of controls.
    std::string text(window::Control c) const { return text(window::controlName(c)); }
    void setText(window::Control c, const std::string& t) { setText(window::controlName(c), t); }
    void appendText(window::Control c, const std::string& t) { appendText(window::controlName(c), t); }
    int selected(window::Control c) const { return selected(window::controlName(c)); }
    bool setSelected(window::Control c, int position) { return setSelected(window::controlName(c), position); }
    int count(window::Control c) const { return count(window::controlName(c)); }
    std::string itemText(window::Control c, int position) const { return itemText(window::controlName(c), position); }
    void clearItems(window::Control c) { clearItems(window::controlName(c)); }
    void addItem(window::Control c, const std::string& t) { addItem(window::controlName(c), t); }
    bool enabled(window::Control c) const { return enabled(window::controlName(c)); }
    void setEnabled(window::Control c, bool on) { setEnabled(window::controlName(c), on); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void ensureLoaded();
    void setMonitorText(const std::string& text);
    // The main window's control of that name; nullptr for a name it does not have.
    QWidget* widget(std::string_view name) const;

    std::array<QWidget*, window::controlCount> m_widgets {};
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
