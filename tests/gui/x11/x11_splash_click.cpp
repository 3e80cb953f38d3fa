// The splash on a real X server (Xvfb), clicked with the server's own pointer events from
// xdotool: a click is a press and a release on the picture.

#include "FakeHost.h"
#include "host/qt/QtHost.h"
#include "ui/Appearance.h"
#include "ui/frmSplash.h"

#include <QApplication>
#include <QProcess>
#include <QtTest>

using namespace vt58;

namespace {

// Counts the mouse releases that reach the application, so that a test knows its pointer
// events have been handled before it looks.
struct Releases : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonRelease)
            ++count;
        return false;
    }
};

// xdotool on the splash: press at one point of the window, release at another.
bool pressAndRelease(QWidget& w, QPoint press, QPoint release)
{
    const QString id = QString::number(w.winId());
    const QStringList args
        = { "mousemove", "--window", id, QString::number(press.x()), QString::number(press.y()), "mousedown", "1",
              "mousemove", "--window", id, QString::number(release.x()), QString::number(release.y()), "mouseup", "1" };
    QProcess p;
    p.start("xdotool", args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

class TstX11SplashClick : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ui::installFontSubstitutions();
    }

    void onlyAPressAndAReleaseOnThePictureCloseIt_data()
    {
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<bool>("closes");
        QTest::newRow("press on the picture, release on the strip") << QPoint(400, 300) << QPoint(400, 680) << false;
        QTest::newRow("press on the strip, release on the picture") << QPoint(400, 680) << QPoint(400, 300) << false;
        QTest::newRow("press on the picture, release off the window") << QPoint(400, 300) << QPoint(850, 300) << false;
        QTest::newRow("press and release on the picture") << QPoint(400, 300) << QPoint(420, 310) << true;
    }
    void onlyAPressAndAReleaseOnThePictureCloseIt()
    {
        QFETCH(QPoint, press);
        QFETCH(QPoint, release);
        QFETCH(bool, closes);
        host::qt::QtHost qt;
        test::FakeDialogs dialogs;
        test::FakeShell shell;
        host::Services services { qt.clock, qt.pump, qt.timers, dialogs, qt.settings, shell, "vt58-tool" };
        // Shown without the start routine, the splash does not count: only a click closes it.
        ui::frmSplash splash(services, {});
        splash.move(100, 100);
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        QVERIFY(!splash.Timer1().enabled());
        Releases releases;
        qApp->installEventFilter(&releases);
        QVERIFY(pressAndRelease(splash, press, release));
        QTRY_VERIFY_WITH_TIMEOUT(releases.count > 0 || !splash.isVisible(), 5000);
        QCOMPARE(!splash.isVisible(), closes);
        qApp->removeEventFilter(&releases);
    }
};

QTEST_MAIN(TstX11SplashClick)
#include "x11_splash_click.moc"
