// The splash timeline on the fake clock: what happens at which millisecond.

#include "FakeClock.h"
#include "FakeHost.h"
#include "window/Splash.h"

#include <QtTest>

using namespace vt58;
using window::Splash;
using window::SplashView;
using Colour = SplashView::UrlColour;

namespace {
// Runs the splash against a fake clock and records the time of each thing it does to its window.
// Advancing the clock fires the timer, the timer drives Splash, and Splash calls back into View,
// which notes clock.now(). No real time passes, so the tests can check the exact millisecond. Rig
// joins the parts and calls start() and then activate(), the order the count needs.
struct View : SplashView {
    explicit View(test::FakeClock& c)
        : clock(c)
    {
    }
    void showMainWindow() override
    {
        // The time is noted before the clock moves on, so it marks the start of the load.
        // Advancing inside the callback stands for a main window that blocks the splash while it
        // is created.
        mainShownAt.push_back(clock.now());
        if (loadMs)
            clock.advance(loadMs);
    }
    void closeSplash() override { closedAt.push_back(clock.now()); }
    void setUrlColour(Colour c) override { colours.push_back(c); }
    test::FakeClock& clock;
    std::int64_t loadMs = 0;
    std::vector<std::int64_t> mainShownAt;
    std::vector<std::int64_t> closedAt;
    std::vector<Colour> colours;
};

// A splash already started and activated at time 0, so the times in the tests count from the
// activation.
struct Rig {
    Rig()
    {
        splash.start();
        splash.activate();
    }
    test::FakeClock clock;
    test::FakeShell shell;
    // Members are built in the order they are declared: the view and the timer need the clock, and
    // the splash needs all of them, so it has to come last.
    View view { clock };
    std::unique_ptr<host::Timer> timer = clock.createTimer();
    Splash splash { *timer, shell, view };
};
using Times = std::vector<std::int64_t>;
} // namespace

class TstSplash : public QObject {
    Q_OBJECT
private slots:
    void labelTexts()
    {
        QCOMPARE(Splash::label1Text(), std::string("VT58 温度变送模块调试软件 Zemtrel V1.0"));
        QCOMPARE(Splash::urlText(), std::string("https://www.zemtrel.example/"));
    }

    // Steps to 1 ms before each moment and then onto it, which catches an event that comes early
    // as well as one that comes late. The last 5 seconds show that neither event happens twice.
    void mainAtOneAndAHalfSecondsSplashClosedAtTwo()
    {
        Rig r;
        QVERIFY(r.splash.SplashTimerOn);
        r.clock.advance(1499);
        QVERIFY(r.view.mainShownAt.empty());
        r.clock.advance(1);
        QCOMPARE(r.view.mainShownAt, Times { 1500 });
        QVERIFY(!r.splash.SplashTimerOn);
        r.clock.advance(499);
        QVERIFY(r.view.closedAt.empty());
        r.clock.advance(1);
        QCOMPARE(r.view.closedAt, Times { 2000 });
        QCOMPARE(r.splash.SplashTicks, 0);
        QVERIFY(!r.timer->enabled());
        r.clock.advance(5000);
        QCOMPARE(r.view.mainShownAt.size(), std::size_t(1));
        QCOMPARE(r.view.closedAt.size(), std::size_t(1));
    }

    // Ticks missed during the load are not made up: the window is shown at 1500, the load lasts
    // until 2200, and the remaining 500 ms end at 2700.
    void theMainWindowsLoadAddsToTheTwoSeconds()
    {
        Rig r;
        r.view.loadMs = 700;
        r.clock.advance(3000);
        QCOMPARE(r.view.mainShownAt, Times { 1500 });
        QCOMPARE(r.view.closedAt, Times { 2700 });
    }

    // start() alone does not begin the count. The 3000 ms before activate() are lost, so the
    // window comes at 3000 + 1500 = 4500.
    void nothingCountsUntilTheFirstActivation()
    {
        test::FakeClock clock;
        test::FakeShell shell;
        View view { clock };
        auto timer = clock.createTimer();
        Splash splash { *timer, shell, view };
        splash.start();
        clock.advance(3000);
        QVERIFY(view.mainShownAt.empty());
        splash.activate();
        clock.advance(1500);
        QCOMPARE(view.mainShownAt, Times { 4500 });
    }

    void clickOnThePicture_data()
    {
        QTest::addColumn<std::int64_t>("at");
        QTest::addColumn<Times>("mainShown");
        QTest::newRow("before 1.5 s: the main window never comes") << std::int64_t(1000) << Times {};
        QTest::newRow("between 1.5 s and 2 s: closes at once") << std::int64_t(1700) << Times { 1500 };
    }
    void clickOnThePicture()
    {
        QFETCH(std::int64_t, at);
        QFETCH(Times, mainShown);
        Rig r;
        r.clock.at(at, [&] { r.splash.clickPicture(); });
        r.clock.advance(10000);
        // Exactly one entry: the click closes the splash at once and the count does not close it
        // again later.
        QCOMPARE(r.view.closedAt, Times { at });
        QCOMPARE(r.view.mainShownAt, mainShown);
        QVERIFY(!r.timer->enabled());
        QVERIFY(r.splash.closed());
    }

    // A second activation once the main window is up stops the timer for good. The splash stays
    // open with its count at 16, the ticks of 100 ms that fit into 1650 ms, until a click closes
    // it.
    void activationAfterTheMainWindowStopsTheCount()
    {
        Rig r;
        r.clock.at(1650, [&] { r.splash.activate(); });
        r.clock.advance(10000);
        QCOMPARE(r.view.mainShownAt, Times { 1500 });
        QVERIFY(r.view.closedAt.empty());
        QVERIFY(!r.timer->enabled());
        QCOMPARE(r.splash.SplashTicks, 16);
        r.splash.clickPicture();
        QCOMPARE(r.view.closedAt, Times { 10000 });
    }

    // An early second activation must not start the count again, or the main window would come at
    // 850 + 1500 = 2350.
    void activationBeforeTheMainWindowKeepsTheCount()
    {
        Rig r;
        r.clock.at(850, [&] { r.splash.activate(); });
        r.clock.advance(2000);
        QCOMPARE(r.view.mainShownAt, Times { 1500 });
        QCOMPARE(r.view.closedAt, Times { 2000 });
    }

    void addressLabelColourFollowsTheMouse()
    {
        Rig r;
        QVERIFY(r.splash.urlColour() == Colour::Default);
        r.splash.mouseOverUrl();
        r.splash.mouseOverUrl();
        QVERIFY(r.splash.urlColour() == Colour::Blue);
        r.splash.mouseOverStrip();
        QVERIFY(r.splash.urlColour() == Colour::Black);
        // The view is told only of changes: two moves over the address give one Blue, and the
        // initial Default is not reported.
        QCOMPARE(r.view.colours, (std::vector<Colour> { Colour::Blue, Colour::Black }));
    }

    void addressClickOpensItAndTheCountGoesOn()
    {
        Rig r;
        r.clock.at(500, [&] { r.splash.clickUrl(); });
        r.clock.advance(2000);
        QCOMPARE(r.shell.opened.size(), std::size_t(1));
        // All three parts passed to the shell are compared, so a change to any of them fails here.
        QCOMPARE(r.shell.opened[0], std::make_tuple(std::string("https://www.zemtrel.example/"), std::string(), 4));
        QCOMPARE(r.view.mainShownAt, Times { 1500 });
        QCOMPARE(r.view.closedAt, Times { 2000 });
    }
};

QTEST_APPLESS_MAIN(TstSplash)
#include "tst_splash.moc"
