// The Qt host services: real timers, the real settings file, message boxes and the shell.

#include "host/qt/QtHost.h"
#include "host/qt/QtTimer.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

using namespace vt58;
using host::qt::QtTimer;

namespace {
// Points the settings store at a private directory for the life of a test.
struct ConfigHome {
    ConfigHome()
        : old(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    }
    ~ConfigHome() { qputenv("XDG_CONFIG_HOME", old); }
    QTemporaryDir dir;
    QByteArray old;
};

QString fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
} // namespace

class UrlSink : public QObject {
    Q_OBJECT
public slots:
    void take(const QUrl& url) { urls.append(url); }

public:
    QList<QUrl> urls;
};

class TstQtHost : public QObject {
    Q_OBJECT
private slots:
    void ticksGoToTheOwnerFirstThenSubscribersInOrder()
    {
        QtTimer timer;
        std::vector<std::string> log;
        timer.setOwnerHandler([&] { log.push_back("owner"); });
        auto a = timer.Tick.subscribe([&] { log.push_back("a"); });
        auto b = timer.Tick.subscribe([&] { log.push_back("b"); });
        timer.setInterval(10);
        QCOMPARE(timer.interval(), 10);
        QVERIFY(!timer.enabled());
        timer.setEnabled(true);
        QVERIFY(timer.enabled());
        QTRY_VERIFY(log.size() >= 9);
        timer.setEnabled(false);
        const std::size_t n = log.size();
        for (std::size_t i = 0; i + 2 < n; i += 3) {
            QCOMPARE(log[i], std::string("owner"));
            QCOMPARE(log[i + 1], std::string("a"));
            QCOMPARE(log[i + 2], std::string("b"));
        }
        QCOMPARE(n % 3, std::size_t(0));
    }

    void enablingAnEnabledTimerKeepsItsCount()
    {
        QtTimer timer;
        QElapsedTimer clock;
        qint64 firstTick = -1, reenabled = -1;
        timer.setOwnerHandler([&] {
            if (firstTick < 0)
                firstTick = clock.elapsed();
        });
        timer.setInterval(300);
        clock.start();
        timer.setEnabled(true);
        QTimer::singleShot(200, Qt::PreciseTimer, [&] {
            reenabled = clock.elapsed();
            timer.setEnabled(true);
        });
        QTRY_VERIFY_WITH_TIMEOUT(firstTick >= 0, 2000);
        // A restarted count could not have ended before reenabled + 300.
        QVERIFY(reenabled >= 0);
        QVERIFY2(firstTick >= 295 && firstTick < reenabled + 295,
            qPrintable(QString("%1 %2").arg(firstTick).arg(reenabled)));
    }

    void settingTheIntervalWhileEnabledRestartsTheCount()
    {
        QtTimer timer;
        QElapsedTimer clock;
        qint64 firstTick = -1, changed = -1;
        timer.setOwnerHandler([&] {
            if (firstTick < 0)
                firstTick = clock.elapsed();
        });
        timer.setInterval(200);
        clock.start();
        timer.setEnabled(true);
        QTimer::singleShot(150, Qt::PreciseTimer, [&] {
            changed = clock.elapsed();
            timer.setInterval(200);
        });
        QTRY_VERIFY_WITH_TIMEOUT(firstTick >= 0, 2000);
        QVERIFY(changed >= 0 && changed < 200);
        QVERIFY2(firstTick >= changed + 195, qPrintable(QString("%1 %2").arg(firstTick).arg(changed)));
    }

    void noTickWhileOneOfItsTicksIsInProcessEvents()
    {
        host::qt::QtHost host;
        QtTimer timer;
        int depth = 0, maxDepth = 0, ticks = 0;
        timer.setOwnerHandler([&] {
            ++ticks;
            maxDepth = std::max(maxDepth, ++depth);
            if (ticks == 1) {
                // Long enough for ten intervals to fall due inside the handler.
                QElapsedTimer spin;
                spin.start();
                while (spin.elapsed() < 50)
                    host.pump.processEvents();
            }
            --depth;
        });
        timer.setInterval(5);
        timer.setEnabled(true);
        QTRY_VERIFY(ticks >= 3);
        QCOMPARE(maxDepth, 1);
    }

    void aHandlerMayReleaseItsTimer()
    {
        auto timer = std::make_unique<QtTimer>();
        int owner = 0, others = 0;
        timer->setOwnerHandler([&] {
            ++owner;
            timer.reset();
        });
        auto sub = timer->Tick.subscribe([&] { ++others; });
        timer->setInterval(1);
        timer->setEnabled(true);
        QTRY_VERIFY(!timer);
        QCOMPARE(owner, 1);
        QCOMPARE(others, 0);
    }

    void tickCountFollowsElapsedTime()
    {
        host::qt::QtClock clock;
        QElapsedTimer elapsed;
        elapsed.start();
        const std::int32_t t0 = clock.GetTickCount();
        while (elapsed.elapsed() < 30) { }
        const std::int32_t t1 = clock.GetTickCount();
        const qint64 e = elapsed.elapsed();
        const auto d = static_cast<std::uint32_t>(t1) - static_cast<std::uint32_t>(t0);
        QVERIFY2(d >= 29 && d <= e + 1, qPrintable(QString("%1 %2").arg(d).arg(e)));
    }

    void settingsRoundTripThroughTheIniFile()
    {
        ConfigHome home;
        host::qt::QtSettings settings;
        QCOMPARE(settings.read("vt58-tool", "Config", "ComPort", "none"), std::string("none"));
        settings.write("vt58-tool", "Config", "ComPort", "3");
        settings.write("vt58-tool", "Config", "Baudrate", "9600");
        settings.write("vt58-tool", "Config", "ComPort", "5");

        const QString path = home.dir.path() + "/vt58-tool/vt58-tool.ini";
        QCOMPARE(host::qt::QtSettings::filePath("vt58-tool"), path);
        QCOMPARE(fileText(path), QString("[Config]\nBaudrate=9600\nComPort=5\n"));

        host::qt::QtSettings fresh;
        QCOMPARE(fresh.read("vt58-tool", "Config", "ComPort", "1"), std::string("5"));
        QCOMPARE(fresh.read("vt58-tool", "Config", "Baudrate", "1"), std::string("9600"));
        QCOMPARE(fresh.read("vt58-tool", "Other", "ComPort", "dflt"), std::string("dflt"));
        QCOMPARE(fresh.read("another", "Config", "ComPort", "dflt"), std::string("dflt"));
    }

    void settingsKeepAwkwardTexts_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("chinese") << QString("串口未打开!");
        QTest::newRow("commas and spaces") << QString(" a, b ,c ");
        QTest::newRow("leading at sign") << QString("@Variant(x)");
        QTest::newRow("quotes and semicolon") << QString("\"x\";y=z");
        QTest::newRow("empty") << QString();
    }
    void settingsKeepAwkwardTexts()
    {
        QFETCH(QString, value);
        ConfigHome home;
        host::qt::QtSettings settings;
        settings.write("vt58-tool", "Config", "Note", value.toStdString());
        QCOMPARE(QString::fromStdString(settings.read("vt58-tool", "Config", "Note", "dflt")), value);
    }

    void aHandEditedListReadsAsItsText()
    {
        ConfigHome home;
        QDir().mkpath(home.dir.path() + "/vt58-tool");
        QFile f(home.dir.path() + "/vt58-tool/vt58-tool.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Config]\nComPort=1,2\n");
        f.close();
        host::qt::QtSettings settings;
        QCOMPARE(settings.read("vt58-tool", "Config", "ComPort", ""), std::string("1,2"));
    }

    void messageBoxShowsTextIconTitleAndOneOk_data()
    {
        QTest::addColumn<bool>("info");
        QTest::addColumn<bool>("hasTitle");
        QTest::addColumn<QString>("expectedTitle");
        QTest::newRow("information with title") << true << true << QString("提示");
        QTest::newRow("no icon, application title") << false << false << QString("VT58 tool");
    }
    void messageBoxShowsTextIconTitleAndOneOk()
    {
        QFETCH(bool, info);
        QFETCH(bool, hasTitle);
        QFETCH(QString, expectedTitle);
        QGuiApplication::setApplicationDisplayName("VT58 tool");
        QString text, title;
        QMessageBox::Icon icon = QMessageBox::Warning;
        int buttons = -1;
        bool modal = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            buttons = int(box->buttons().size());
            modal = box->isModal();
            box->button(QMessageBox::Ok)->click();
        });
        host::qt::QtDialogs dialogs;
        dialogs.messageBox("串口未打开!", info ? host::MessageIcon::Information : host::MessageIcon::None,
            hasTitle ? std::optional<std::string>("提示") : std::nullopt);
        QCOMPARE(text, QString("串口未打开!"));
        QCOMPARE(title, expectedTitle);
        QCOMPARE(icon, info ? QMessageBox::Information : QMessageBox::NoIcon);
        QCOMPARE(buttons, 1);
        QVERIFY(modal);
    }

    void shellTargets_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QUrl>("url");
        QTest::newRow("url as it is") << "http://www.example.com/a?b=1"
                                      << "" << QUrl("http://www.example.com/a?b=1");
        QTest::newRow("bare www address") << "www.example.com"
                                          << "" << QUrl("http://www.example.com");
        QTest::newRow("absolute file") << "/tmp/x y.txt"
                                       << "" << QUrl::fromLocalFile("/tmp/x y.txt");
        QTest::newRow("relative file in directory") << "a.txt"
                                                    << "/srv" << QUrl::fromLocalFile("/srv/a.txt");
        QTest::newRow("shell text stays a file name") << "a.txt; rm -rf ~"
                                                      << "/srv" << QUrl::fromLocalFile("/srv/a.txt; rm -rf ~");
        QTest::newRow("nothing") << ""
                                 << "" << QUrl();
    }
    void shellTargets()
    {
        QFETCH(QString, target);
        QFETCH(QString, directory);
        QFETCH(QUrl, url);
        QCOMPARE(host::qt::QtShell::urlFor(target.toStdString(), directory.toStdString()), url);
    }

    void shellOpensThroughTheDesktop()
    {
        UrlSink sink;
        QDesktopServices::setUrlHandler("http", &sink, "take");
        host::qt::QtShell shell;
        shell.open("www.example.com", "", 4);
        QDesktopServices::unsetUrlHandler("http");
        QCOMPARE(sink.urls, QList<QUrl>({ QUrl("http://www.example.com") }));
    }

    void hostBundlesItsServicesUnderTheProgramName()
    {
        host::qt::QtHost qtHost;
        const host::Services s = qtHost.services();
        QCOMPARE(s.applicationName, std::string("tst_qthost"));
        QCOMPARE(&s.clock, static_cast<host::Clock*>(&qtHost.clock));
        QCOMPARE(&s.settings, static_cast<host::SettingsStore*>(&qtHost.settings));
        auto timer = s.timers.createTimer();
        QVERIFY(dynamic_cast<QtTimer*>(timer.get()));
    }
};

QTEST_MAIN(TstQtHost)
#include "tst_qthost.moc"
