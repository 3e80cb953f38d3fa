/*
 * Runs the splash from one timer count: start arms it, activate lets the timer run, and tick shows
 * the main window and later closes the splash. A click or the last tick ends in close, which acts
 * once.
 */
#include "window/Splash.h"

#include "window/Layout.h"

namespace vt58::window {

Splash::Splash(host::Timer& timer, host::Shell& shell, SplashView& view)
    : m_timer(timer)
    , m_shell(shell)
    , m_view(view)
{
    m_timer.setEnabled(false);
    m_timer.setInterval(intervalMs);
    m_timer.setOwnerHandler([this] { tick(); });
}

// The timer outlives this object, and its handler captures this.
Splash::~Splash()
{
    m_timer.setEnabled(false);
    m_timer.setOwnerHandler({});
}

std::string Splash::label1Text()
{
    return std::string("VT58 温度变送模块调试软件 Zemtrel") + " " + "V1.0";
}

std::string Splash::urlText()
{
    return std::string(makerAddress);
}

void Splash::start()
{
    SplashTimerOn = true;
}

void Splash::activate()
{
    // An activation before start leaves the timer off, and one after closing does not touch it.
    if (!m_closed)
        m_timer.setEnabled(SplashTimerOn);
}

void Splash::tick()
{
    ++SplashTicks;
    if (SplashTicks == showMainAt) {
        SplashTimerOn = false;
        m_view.showMainWindow();
    }
    if (SplashTicks == closeAt) {
        m_timer.setEnabled(false);
        SplashTicks = 0;
        close();
    }
}

void Splash::clickPicture()
{
    m_timer.setEnabled(false);
    close();
}

void Splash::close()
{
    if (m_closed)
        return;
    // Set before the view is called, so a nested call returns at once.
    m_closed = true;
    m_view.closeSplash();
}

void Splash::setColour(SplashView::UrlColour c)
{
    // Repeated mouse moves reach the view only when the colour changes.
    if (c == m_colour)
        return;
    m_colour = c;
    m_view.setUrlColour(c);
}

void Splash::mouseOverUrl()
{
    setColour(SplashView::UrlColour::Blue);
}

void Splash::mouseOverStrip()
{
    setColour(SplashView::UrlColour::Black);
}

void Splash::clickUrl()
{
    m_shell.open(urlText(), "", showMode);
}

} // namespace vt58::window
