// The splash window and the program's start on real widgets, offscreen and in real time.

#include "FakeHost.h"
#include "Pty.h"
#include "comm/TermiosSerial.h"
#include "host/qt/QtHost.h"
#include "ui/Appearance.h"
#include "ui/Program.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <optional>

using namespace vt58;

namespace {

// The program as main() builds it, on a private port map with one pseudo-terminal, so that no
// message box waits; the shell is recorded rather than asked.
struct Rig {
    // The order matters: the port link has to exist before fromEnvironment() reads the map, and
    // the program needs the finished serial port. sio and program are optionals so that they can
    // be built here, after those steps.
    Rig()
    {
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        ports.link(1, pty.slavePath());
        sio.emplace(comm::PortMap::fromEnvironment());
        program.emplace(services, *sio);
    }
    QTemporaryDir config;
    test::PrivatePortMap ports;
    test::Pty pty;
    host::qt::QtHost qt;
    test::FakeDialogs dialogs;
    test::FakeShell shell;
    // Refers to the members above it, so it must stay below them. program is declared last and is
    // therefore destroyed first, while the port and services it uses are still alive.
    host::Services services { qt.clock, qt.pump, qt.timers, dialogs, qt.settings, shell, "vt58-tool" };
    std::optional<comm::TermiosSerial> sio;
    std::optional<ui::Program> program;

    ui::frmSplash& splash() { return program->splash(); }
    // Looks the label up by its object name and gives null when there is none; the tests use the
    // result unchecked.
    QLabel* label(const char* name) { return splash().findChild<QLabel*>(QString::fromLatin1(name)); }
    // The null test comes first because there is no main window object until the program makes
    // one.
    bool mainShown() const { return program->mainWindow() && program->mainWindow()->isVisible(); }

    // Runs the application's event loop until its last window has closed, at most limitMs;
    // returns the milliseconds it ran, or -1 when the limit was reached.
    qint64 runToTheEnd(int limitMs)
    {
        QElapsedTimer t;
        t.start();
        // Both ways out end in a return from exec(), so this flag is what tells the limit from a
        // normal end.
        bool timedOut = false;
        QTimer::singleShot(limitMs, Qt::PreciseTimer, qApp, [&] {
            timedOut = true;
            QCoreApplication::quit();
        });
        QApplication::exec();
        return timedOut ? -1 : t.elapsed();
    }
    // Runs fn at ms after now, on the event loop.
    void at(int ms, std::function<void()> fn) { QTimer::singleShot(ms, Qt::PreciseTimer, qApp, std::move(fn)); }
};

// Sends the event straight to the given widget with no hit test, so the caller decides which child
// receives it.
void mouse(QWidget* w, QEvent::Type type)
{
    const QPointF p(2, 2);
    // A move has no causing button. The state that follows lists the buttons held after the event,
    // so it is empty for a move and a release and has the left one for a press.
    QMouseEvent e(type, p, w->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
        type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
        Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// A press and a release of the left button as the window system delivers them: both to the
// window pressed on, which holds the mouse until the release.
void clickPicture(QWidget* splash, QPoint press = QPoint(400, 300), QPoint release = QPoint(400, 300))
{
    // The default point (400, 300) is well inside the picture of 800 by 641; the strip starts at y
    // 642.
    QTest::mousePress(splash, Qt::LeftButton, Qt::NoModifier, press);
    QTest::mouseRelease(splash, Qt::LeftButton, Qt::NoModifier, release);
}

} // namespace

// Each test builds its own Rig, so it has its own program, configuration directory and
// pseudo-terminal.
class TstSplashWindow : public QObject {
    Q_OBJECT
private slots:
    // Called once by QTest before the first test, so the substitutions are in place before any
    // widget picks its font.
    void initTestCase() { ui::installFontSubstitutions(); }

    void splashLayout()
    {
        Rig r;
        r.program->start();
        ui::frmSplash& s = r.splash();
        QVERIFY(s.isVisible());
        QCOMPARE(s.size(), QSize(801, 712));
        QVERIFY(s.windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(s.windowType(), Qt::Tool);
        const QPoint centre = s.screen()->availableGeometry().center();
        // Halving odd sizes rounds, so the two centres may differ by one pixel in one direction.
        QVERIFY((s.geometry().center() - centre).manhattanLength() <= 1);
        QCOMPARE(ui::splashPicture().size(), QSize(800, 641));

        auto* strip = s.findChild<QGroupBox*>(QStringLiteral("Frame1"));
        // The picture's rows end at 640, so one row stays free above the strip.
        QCOMPARE(strip->geometry(), QRect(0, 642, 802, 67));
        QCOMPARE(strip->title(), QStringLiteral("版权信息"));
        QLabel* label1 = r.label("Label1");
        QCOMPARE(label1->parentWidget(), strip);
        QCOMPARE(label1->geometry(), QRect(9, 18, 484, 19));
        QCOMPARE(label1->text(), QStringLiteral("VT58 温度变送模块调试软件 Zemtrel V1.0"));
        QCOMPARE(label1->font().pointSizeF(), 9.0);
        QLabel* url = r.label("labURL");
        QCOMPARE(url->parentWidget(), strip);
        QCOMPARE(url->text(), QStringLiteral("https://www.zemtrel.example/"));
        QCOMPARE(url->pos(), QPoint(346, 36));
        QCOMPARE(url->height(), 12);
        // The text's width depends on the font at hand, so it is measured instead of compared with
        // a fixed number.
        QVERIFY(url->width() >= url->fontMetrics().horizontalAdvance(url->text()));
        QVERIFY(url->alignment().testFlag(Qt::AlignRight));
        QCOMPARE(url->font().pointSizeF(), 9.0);
    }

    void mainAfterOneAndAHalfSecondsThenTheSplashCloses()
    {
        Rig r;
        QElapsedTimer t;
        qint64 shownAt = -1;
        qint64 closedAt = -1;
        QTimer probe;
        // Polling every 5 ms means the two times can be that much late. The probe only fires once
        // the event loop runs, when start() has already shown the splash, so closedAt cannot be
        // taken too early.
        probe.setInterval(5);
        connect(&probe, &QTimer::timeout, [&] {
            if (shownAt < 0 && r.mainShown())
                shownAt = t.elapsed();
            if (closedAt < 0 && !r.splash().isVisible())
                closedAt = t.elapsed();
        });
        t.start();
        probe.start();
        r.program->start();
        QTRY_VERIFY_WITH_TIMEOUT(closedAt >= 0, 5000);
        QVERIFY2(shownAt >= 1450 && shownAt < 2000, qPrintable(QString::number(shownAt)));
        // With the main window seen at 1500 ms the splash must stay until at least 1950 ms.
        QVERIFY2(closedAt >= shownAt + 450, qPrintable(QString::number(closedAt)));
        QVERIFY(r.mainShown());
        // The rig linked port number 1 to its pseudo-terminal, which is where COM1 comes from.
        QCOMPARE(r.program->mainWindow()->findChild<QComboBox*>(QStringLiteral("ComboPort"))->currentText(),
            QStringLiteral("COM1"));
    }

    void clickOnThePictureBeforeTheMainWindowEndsTheProgram()
    {
        Rig r;
        r.program->start();
        r.at(300, [&] { clickPicture(&r.splash()); });
        const qint64 ran = r.runToTheEnd(5000);
        // Ending under 1000 ms rules out the main window's own start at about 1500 ms; -1 would
        // mean the loop never ended by itself.
        QVERIFY2(ran >= 0 && ran < 1000, qPrintable(QString::number(ran)));
        QVERIFY(r.program->mainWindow() == nullptr);
    }

    void clickOnThePictureAfterTheMainWindowLeavesIt()
    {
        Rig r;
        r.program->start();
        QTRY_VERIFY_WITH_TIMEOUT(r.mainShown(), 3000);
        clickPicture(&r.splash());
        QVERIFY(!r.splash().isVisible());
        QVERIFY(r.mainShown());
        // Closed for good: its window and the image it shares with the display are given back.
        QVERIFY(r.splash().windowHandle());
        QTRY_VERIFY(!r.splash().windowHandle());
        // Qt clears this attribute when the native window is destroyed, so the splash is not
        // merely hidden.
        QVERIFY(!r.splash().testAttribute(Qt::WA_WState_Created));
        QVERIFY(r.mainShown());
    }

    // Only a press and a release both on the picture are a click on it.
    void aPressAloneOrReleasedOffThePictureIsNoClick_data()
    {
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<bool>("released");
        // The point is not used in this row, because released is false.
        QTest::newRow("pressed and held") << QPoint() << false;
        QTest::newRow("released on the strip") << QPoint(400, 680) << true;
        // Label1 covers x 9 to 492 and y 660 to 678 in the window, counting the strip's offset of
        // 642, so this point is on it.
        QTest::newRow("released on Label1") << QPoint(30, 670) << true;
        // The window is 801 wide. The release still goes to the splash, as it does when a window
        // holds the mouse.
        QTest::newRow("released off the window") << QPoint(900, 300) << true;
    }
    void aPressAloneOrReleasedOffThePictureIsNoClick()
    {
        QFETCH(QPoint, release);
        QFETCH(bool, released);
        Rig r;
        r.program->start();
        QVERIFY(QTest::qWaitForWindowExposed(&r.splash()));
        QTest::mousePress(&r.splash(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
        if (released)
            QTest::mouseRelease(&r.splash(), Qt::LeftButton, Qt::NoModifier, release);
        QVERIFY(r.splash().isVisible());
        // A press that came to nothing must not have stopped the count either.
        QVERIFY(r.splash().Timer1().enabled());
        // The next click on the picture closes it.
        clickPicture(&r.splash());
        // In the held row this click begins with a second press without a release between, and it
        // must count all the same.
        QVERIFY(!r.splash().isVisible());
    }

    void theStripAndItsLabelsAreNotThePicture()
    {
        Rig r;
        r.program->start();
        // Qt hands a mouse press that a child ignores on to its parent, so this could reach the
        // splash; it must not be taken there for one on the picture.
        mouse(r.splash().findChild<QGroupBox*>(QStringLiteral("Frame1")), QEvent::MouseButtonPress);
        mouse(r.label("Label1"), QEvent::MouseButtonPress);
        QVERIFY(r.splash().isVisible());
        QVERIFY(r.splash().Timer1().enabled());
    }

    void addressLabelColourAndClick()
    {
        Rig r;
        r.program->start();
        QLabel* url = r.label("labURL");
        // Qt drops a move without a held button for a widget that does not track the mouse, so the
        // colour change also depends on tracking being on.
        mouse(url, QEvent::MouseMove);
        QCOMPARE(url->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        // Nothing but a move over the strip brings the colour back here; no leave event is sent.
        mouse(r.splash().findChild<QGroupBox*>(QStringLiteral("Frame1")), QEvent::MouseMove);
        QCOMPARE(url->palette().color(QPalette::WindowText), QColor(0, 0, 0));

        mouse(url, QEvent::MouseButtonPress);
        mouse(url, QEvent::MouseButtonRelease);
        // The press and the release together open the address once, not once each.
        QCOMPARE(r.shell.opened.size(), std::size_t(1));
        QCOMPARE(r.shell.opened[0], std::make_tuple(std::string("https://www.zemtrel.example/"), std::string(), 4));
        QVERIFY(r.splash().isVisible());
        QVERIFY(r.splash().Timer1().enabled());
    }

    void closingTheMainWindowFirstLeavesTheSplashToEndTheProgram()
    {
        Rig r;
        r.program->start();
        QElapsedTimer clock;
        clock.start();
        bool closed = false, splashWasOpen = false;
        qint64 activatedAt = -1, clickedAt = -1;
        QTimer watch;
        watch.setInterval(5);
        // Once the main window is shown and closed, activating the splash stops its count; it
        // stays until its picture is clicked, past its 20th tick. Each step waits for the one
        // before, however late a loaded machine runs it.
        connect(&watch, &QTimer::timeout, [&] {
            // The first poll that sees the main window closes it; a later one, finding it hidden,
            // takes the other branch. activatedAt keeps that branch from running twice.
            if (r.mainShown()) {
                r.program->mainWindow()->close();
                closed = true;
            } else if (closed && activatedAt < 0) {
                // Recorded here and checked after the loop, because a failing QVERIFY inside the
                // lambda would leave only the lambda.
                splashWasOpen = r.splash().isVisible();
                QEvent activate(QEvent::WindowActivate);
                QCoreApplication::sendEvent(&r.splash(), &activate);
                activatedAt = clock.elapsed();
                // Left to its count, the splash would close about 500 ms after the main window
                // appears, so 800 ms is enough to show that the count was stopped.
                r.at(800, [&] {
                    // If the splash has closed by itself there is no click, and clickedAt stays -1
                    // for the check below to report.
                    if (r.splash().isVisible()) {
                        clickedAt = clock.elapsed();
                        clickPicture(&r.splash());
                    }
                });
            }
        });
        watch.start();
        const qint64 ran = r.runToTheEnd(8000);
        const qint64 endedAt = clock.elapsed();
        QVERIFY(ran >= 0);
        QVERIFY(splashWasOpen);
        QVERIFY2(
            clickedAt >= 0, qPrintable(QString("activated at %1 ms, ended at %2 ms").arg(activatedAt).arg(endedAt)));
        // The program must end because of the click: not before it, and within a second after it.
        QVERIFY2(endedAt >= clickedAt && endedAt < clickedAt + 1000,
            qPrintable(QString("clicked at %1 ms, ended at %2 ms").arg(clickedAt).arg(endedAt)));
        // The closed main window still exists as an object here, so its logic can be asked whether
        // closing released it.
        QVERIFY(r.program->mainWindow()->logic().released());
    }
};

QTEST_MAIN(TstSplashWindow)
#include "tst_splashwindow.moc"
