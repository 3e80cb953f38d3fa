#pragma once
// The start-up splash: a 100 ms count that shows the main window at its 15th tick and
// closes the splash at its 20th, a click that closes it at once, and the address label.

#include "host/Shell.h"
#include "host/Timer.h"

#include <cstdint>
#include <string>

namespace vt58::window {

// What the splash logic asks of the real windows.
class SplashView {
public:
    enum class UrlColour { Default, Blue, Black };
    virtual ~SplashView() = default;
    // Shows the main window without waiting, loading it first if it is not loaded.
    virtual void showMainWindow() = 0;
    virtual void closeSplash() = 0;
    virtual void setUrlColour(UrlColour colour) = 0;
};

class Splash {
public:
    static constexpr int intervalMs = 100;
    static constexpr std::int32_t showMainAt = 15;
    static constexpr std::int32_t closeAt = 20;
    static constexpr int showMode = 4;

    // The timer must outlive this object; it is set to 100 ms, disabled.
    Splash(host::Timer& timer, host::Shell& shell, SplashView& view);
    ~Splash();
    Splash(const Splash&) = delete;
    Splash& operator=(const Splash&) = delete;

    // The text of Label1, set at load.
    static std::string label1Text();
    // The text of labURL: the maker's address.
    static std::string urlText();

    // The start routine's part: the splash is shown right after this.
    void start();
    // Each time the splash becomes the active window; its first show counts as one.
    void activate();
    // A click on the picture, not on the strip or its labels.
    void clickPicture();
    void mouseOverUrl();
    void mouseOverStrip();
    void clickUrl();

    bool SplashTimerOn = false;
    std::int32_t SplashTicks = 0;
    SplashView::UrlColour urlColour() const { return m_colour; }
    bool closed() const { return m_closed; }

private:
    void tick();
    void close();
    void setColour(SplashView::UrlColour c);

    host::Timer& m_timer;
    host::Shell& m_shell;
    SplashView& m_view;
    SplashView::UrlColour m_colour = SplashView::UrlColour::Default;
    bool m_closed = false;
};

} // namespace vt58::window
