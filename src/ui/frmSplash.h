#pragma once
// The start-up splash window: the picture, the strip "版权信息" with the product line and the
// maker's address, and the 100 ms count that brings up the main window.

#include "host/Services.h"
#include "host/Timer.h"
#include "window/Splash.h"

#include <QPixmap>
#include <QWidget>

#include <functional>
#include <memory>

class QGroupBox;
class QLabel;

namespace vt58::ui {

class frmSplash : public QWidget, public window::SplashView {
    Q_OBJECT
public:
    // showMain shows the main window without waiting, loading it first if need be.
    frmSplash(host::Services& services, std::function<void()> showMain, QWidget* parent = nullptr);
    ~frmSplash() override;

    // The start routine: switches the count on and shows the splash, centred.
    void start();

    window::Splash& logic() { return *m_splash; }
    host::Timer& Timer1() { return *m_timer; }

    void showMainWindow() override;
    void closeSplash() override;
    void setUrlColour(UrlColour colour) override;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void releaseWindow();

    std::function<void()> m_showMain;
    QPixmap m_picture;
    QGroupBox* m_frame1 = nullptr;
    QLabel* m_label1 = nullptr;
    QLabel* m_labURL = nullptr;
    bool m_shown = false;
    // The left button went down on the picture and has not come up yet.
    bool m_pressOnPicture = false;
    std::unique_ptr<host::Timer> m_timer;
    std::unique_ptr<window::Splash> m_splash;
};

} // namespace vt58::ui
