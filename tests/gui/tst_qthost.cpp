// The Qt host services: real timers, the real settings file, message boxes and the shell.

#include "host/qt/QtHost.h"
#include "host/qt/QtTimer.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vt58;
using host::qt::QtTimer;

namespace {
// Points the settings store at a private directory for the life of a test.
struct ConfigHome {
    // The old value is read in the initialiser list, before the body overwrites the variable, so
    // the destructor has it to put back.
    ConfigHome()
        : old(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    }
    // This body runs before dir is destroyed, so the variable no longer names the directory by the
    // time it is removed.
    ~ConfigHome() { qputenv("XDG_CONFIG_HOME", old); }
    QTemporaryDir dir;
    QByteArray old;
};

// A file that cannot be opened gives a null string, which compares equal to an empty one, so a
// missing file shows up only against a non-empty expected text. The file is opened without the
// Text flag, so line ends come back as they are stored.
QString fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// What the code under test writes on standard error while this object lives.
struct StderrCapture {
    // The redirection is made on descriptor 2 itself, so it catches output however it is written,
    // be it through stdio, Qt or a direct write.
    StderrCapture()
    {
        // On failure QVERIFY returns from the constructor with saved still -1, so restore() then
        // leaves descriptor 2 alone.
        QVERIFY(file.open());
        // Text already buffered belongs to the real stream and has to leave before the descriptor
        // is switched.
        std::fflush(stderr);
        saved = ::dup(2);
        ::dup2(file.handle(), 2);
    }
    ~StderrCapture() { restore(); }
    // Reading ends the capture: restore() comes first, so that buffered output reaches the file. A
    // second QFile is opened because the descriptor written through has its position at the end of
    // the text.
    QString text()
    {
        restore();
        QFile f(file.fileName());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // May be called repeatedly. saved serves both as the descriptor to put back and as the flag
    // that a capture is running, so the destructor does nothing after text().
    void restore()
    {
        if (saved < 0)
            return;
        // Flushing while descriptor 2 still points at the file sends the last buffered text there
        // and not to the real stream.
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        saved = -1;
    }
    QTemporaryFile file;
    int saved = -1;
};

// A disk whose fsync takes holdFor (or until released), counting the calls.
struct SlowDisk {
    // The returned function keeps a pointer to this object, so the SlowDisk must outlive the last
    // call. It runs on whichever thread saves, hence the atomic flags and counters; holdFor is a
    // plain value and must be set before the function is handed over.
    std::function<int(int)> sync()
    {
        return [this](int fd) {
            if (std::this_thread::get_id() == caller)
                ranOnCaller = true;
            ++started;
            // The deadline is fixed on entry, and released is looked at about every 5 ms, so
            // setting it ends even a long hold almost at once.
            const auto until = std::chrono::steady_clock::now() + holdFor;
            while (!released && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The real fsync still runs and its result is passed on. finished goes up only
            // afterwards, so started minus finished is the number of calls still in progress.
            const int rc = ::fsync(fd);
            ++finished;
            return rc;
        };
    }
    std::chrono::milliseconds holdFor { 0 };
    // Taken when the object is built, so it has to be constructed on the thread that makes the
    // writes for ranOnCaller to mean anything.
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> ranOnCaller { false };
    std::atomic<bool> released { false };
    std::atomic<int> started { 0 };
    std::atomic<int> finished { 0 };
};

// Hidden and system entries are included so that a temporary file left with a leading dot is seen
// too. The list contains the file itself.
QStringList entriesBeside(const QString& file)
{
    return QDir(QFileInfo(file).path())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}
} // namespace

class UrlSink : public QObject {
    Q_OBJECT
public slots:
    // Found by its name as a string: shellOpensThroughTheDesktop passes "take" to setUrlHandler,
    // so a rename has to be made in both places.
    void take(const QUrl& url) { urls.append(url); }

public:
    QList<QUrl> urls;
};

// QTest runs the private slots as tests in the order of declaration; a slot ending in _data fills
// the rows that its namesake fetches. The class has no fields, so what a test needs is built
// inside it.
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
        // Nine entries are three full rounds of owner, a and b. The macro runs the event loop
        // while it waits, which lets the ticks arrive.
        QTRY_VERIFY(log.size() >= 9);
        // Stopped before the size is taken, so that no later tick adds to the log while it is
        // compared.
        timer.setEnabled(false);
        const std::size_t n = log.size();
        for (std::size_t i = 0; i + 2 < n; i += 3) {
            QCOMPARE(log[i], std::string("owner"));
            QCOMPARE(log[i + 1], std::string("a"));
            QCOMPARE(log[i + 2], std::string("b"));
        }
        // The timer is stopped between ticks, never inside a handler, so a remainder would mean a
        // round that missed one of its three receivers.
        QCOMPARE(n % 3, std::size_t(0));
    }

    void enablingAnEnabledTimerKeepsItsCount()
    {
        QtTimer timer;
        QElapsedTimer clock;
        qint64 firstTick = -1, reenabled = -1;
        timer.setOwnerHandler([&] {
            // The timer goes on ticking, so just the first time is kept.
            if (firstTick < 0)
                firstTick = clock.elapsed();
        });
        timer.setInterval(300);
        clock.start();
        timer.setEnabled(true);
        // A precise timer, because Qt's default coarse one may be off by 5 percent.
        QTimer::singleShot(200, Qt::PreciseTimer, [&] {
            reenabled = clock.elapsed();
            timer.setEnabled(true);
        });
        QTRY_VERIFY_WITH_TIMEOUT(firstTick >= 0, 2000);
        // A restarted count could not have ended before reenabled + 300.
        QVERIFY(reenabled >= 0);
        // With reenabled at 200 the accepted range is 295 to 494: a count that was kept ends near
        // 300 and passes, a restarted one ends near 500 and fails. The upper bound moves with
        // reenabled, so a late single shot does not upset it.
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
            // The same value is set again on purpose: the restart must not depend on the interval
            // being different.
            timer.setInterval(200);
        });
        QTRY_VERIFY_WITH_TIMEOUT(firstTick >= 0, 2000);
        // The change must have come before the first count could end, or the next check would say
        // nothing about a restart.
        QVERIFY(changed >= 0 && changed < 200);
        // With changed at 150 a restarted count ends near 350 and must reach at least 345, while a
        // count that was kept would end near 200.
        QVERIFY2(firstTick >= changed + 195, qPrintable(QString("%1 %2").arg(firstTick).arg(changed)));
    }

    void noTickWhileOneOfItsTicksIsInProcessEvents()
    {
        host::qt::QtHost host;
        QtTimer timer;
        int depth = 0, maxDepth = 0, ticks = 0;
        timer.setOwnerHandler([&] {
            ++ticks;
            // depth goes up on entry and down on exit, so a tick delivered inside another would
            // push maxDepth to 2.
            maxDepth = std::max(maxDepth, ++depth);
            // Only the first tick spins; the later ones return quickly, which lets the count reach
            // 3 and shows that ticks resume after the nested loop.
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
        // The handler destroys the timer that is calling it, so the timer must touch none of its
        // own state once the handler returns. The count is raised before the reset, so the handler
        // itself does nothing afterwards.
        timer->setOwnerHandler([&] {
            ++owner;
            timer.reset();
        });
        // sub is still alive when the timer goes, so its own destruction at the end of the test
        // must cope with the event being gone.
        auto sub = timer->Tick.subscribe([&] { ++others; });
        timer->setInterval(1);
        timer->setEnabled(true);
        QTRY_VERIFY(!timer);
        QCOMPARE(owner, 1);
        // The timer was released in the owner's turn, before the subscribers', so that tick must
        // stop there.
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
        // Subtracting as unsigned keeps the difference right when the signed count wraps: from
        // 2147483647 to -2147483648 gives 1.
        const auto d = static_cast<std::uint32_t>(t1) - static_cast<std::uint32_t>(t0);
        // Both clocks count whole milliseconds, so the difference may be one off either way: 29
        // for a wait of 30, or e + 1.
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
        QCOMPARE(settings.read("vt58-tool", "Config", "ComPort", "1"), std::string("5"));
        // The file is written on another thread, so its text may be looked at only after flush()
        // reports success.
        QVERIFY(settings.flush(std::chrono::seconds(5)));

        const QString path = home.dir.path() + "/vt58-tool/vt58-tool.ini";
        QCOMPARE(host::qt::QtSettings::filePath("vt58-tool"), path);
        // ComPort was written first but stands second, so the order in the file is not the order
        // of the writes. The overwritten value 3 leaves no trace.
        QCOMPARE(fileText(path), QString("[Config]\nBaudrate=9600\nComPort=5\n"));

        // A second store has none of the first one's values in memory, so what it returns must
        // come from the file.
        host::qt::QtSettings fresh;
        QCOMPARE(fresh.read("vt58-tool", "Config", "ComPort", "1"), std::string("5"));
        QCOMPARE(fresh.read("vt58-tool", "Config", "Baudrate", "1"), std::string("9600"));
        // A matching key is not enough: the section here, and the program name on the next line,
        // must match too.
        QCOMPARE(fresh.read("vt58-tool", "Other", "ComPort", "dflt"), std::string("dflt"));
        QCOMPARE(fresh.read("another", "Config", "ComPort", "dflt"), std::string("dflt"));
    }

    // The rows hold characters with a meaning in the INI format: a comma separates list items,
    // outer blanks are trimmed, a leading at sign marks an encoded variant and a semicolon starts
    // a comment.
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
        QVERIFY(settings.flush(std::chrono::seconds(5)));
        host::qt::QtSettings fresh;
        // The default differs from every row, so a lost value shows. That matters most for the
        // empty row, where a stored empty text must not be taken for a missing key.
        QCOMPARE(QString::fromStdString(fresh.read("vt58-tool", "Config", "Note", "dflt")), value);
        // The toolkit's own reader agrees.
        QSettings theirs(host::qt::QtSettings::filePath("vt58-tool"), QSettings::IniFormat);
        QCOMPARE(theirs.value("Config/Note").toString(), value);
    }

    // A write returns at once and reads see it at once; the file follows on another thread,
    // and writes made while a save runs end in one more save, not one each.
    void aSlowDiskNeitherHoldsNorLosesAWrite()
    {
        ConfigHome home;
        // Declared before settings and so destroyed after it, since the store calls into the disk
        // while it saves.
        SlowDisk disk;
        disk.holdFor = std::chrono::milliseconds(400);
        host::qt::QtSettings settings;
        settings.setFileSync(disk.sync());
        QElapsedTimer held;
        held.start();
        settings.write("vt58-tool", "Config", "ComPort", "1");
        settings.write("vt58-tool", "Config", "Baudrate", "5");
        // From here the first save is held inside its sync, so the three writes below are sure to
        // fall during a save.
        QTRY_COMPARE(disk.started.load(), 1);
        for (const char* port : { "2", "3", "4" }) {
            settings.write("vt58-tool", "Config", "ComPort", port);
            QCOMPARE(settings.read("vt58-tool", "Config", "ComPort", "none"), std::string(port));
        }
        // Far below the 400 ms hold, so a write or read that waited for the disk would break this
        // limit.
        QVERIFY2(held.elapsed() < 100, qPrintable(QString::number(held.elapsed())));
        // Confirms that the first save was still running while the later writes and reads were
        // made.
        QVERIFY(disk.finished == 0);
        QVERIFY(settings.flush(std::chrono::seconds(5)));
        // One sync for the save that was held and one for the three writes together; a save for
        // each would have made four.
        QCOMPARE(disk.started.load(), 2);
        QVERIFY(!disk.ranOnCaller);
        const QString path = host::qt::QtSettings::filePath("vt58-tool");
        QCOMPARE(fileText(path), QString("[Config]\nBaudrate=5\nComPort=4\n"));
        QCOMPARE(entriesBeside(path), QStringList { "vt58-tool.ini" });
    }

    // At the end the program waits for a save for at most 2 s, then says so and leaves the
    // old file as it was, with nothing beside it.
    void aSaveThatNeverEndsIsGivenUpAfterTwoSeconds()
    {
        ConfigHome home;
        const QString path = host::qt::QtSettings::filePath("vt58-tool");
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("[Config]\nComPort=0\n");
        old.close();
        // Lives outside the inner block because the abandoned save goes on using it after the
        // store is gone.
        SlowDisk disk;
        disk.holdFor = std::chrono::seconds(10);
        QElapsedTimer ending;
        QString said;
        {
            StderrCapture err;
            auto settings = std::make_unique<host::qt::QtSettings>();
            settings->setFileSync(disk.sync());
            settings->write("vt58-tool", "Config", "ComPort", "7");
            // Once the save is stuck in its sync, the time measured below is the destructor's wait
            // alone.
            QTRY_COMPARE(disk.started.load(), 1);
            ending.start();
            settings.reset();
            // Read after the destructor has had its say and before err goes out of scope with its
            // file.
            said = err.text();
        }
        const qint64 waited = ending.elapsed();
        QVERIFY2(waited >= 1900 && waited < 3000, qPrintable(QString::number(waited)));
        QVERIFY2(said.contains("vt58-tool: the settings were not saved"), qPrintable(said));
        QCOMPARE(fileText(path), QString("[Config]\nComPort=0\n"));
        QCOMPARE(entriesBeside(path), QStringList { "vt58-tool.ini" });
        // Lets the abandoned save run on. It must now neither replace the old file nor leave its
        // own behind, even though its sync succeeds.
        disk.released = true;
        // Also keeps the test from returning, and destroying disk, while the other thread is still
        // inside the sync.
        QTRY_COMPARE(disk.finished.load(), 1);
        // Retried, because any clean-up after the sync happens on the other thread.
        QTRY_COMPARE(entriesBeside(path), QStringList { "vt58-tool.ini" });
        QCOMPARE(fileText(path), QString("[Config]\nComPort=0\n"));
    }

    // Hand-edited values read as the toolkit's own reader reads them (a list as its text).
    void handEditedValues_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("value");
        QTest::newRow("a list") << QByteArray("ComPort=1,2") << QString("1,2");
        QTest::newRow("a list with blanks") << QByteArray("ComPort= 1 , 2 ") << QString("1,2");
        QTest::newRow("blanks around") << QByteArray("ComPort =  3  ") << QString("3");
        QTest::newRow("quoted blanks") << QByteArray("ComPort=\" 3 \"") << QString(" 3 ");
        QTest::newRow("a comment after") << QByteArray("ComPort=4 ; the port") << QString("4");
        QTest::newRow("a quoted semicolon") << QByteArray("ComPort=\"4;5\"") << QString("4;5");
        QTest::newRow("escapes") << QByteArray("ComPort=a\\tb\\\\c\\\"") << QString("a\tb\\c\"");
        // The four digits are one code point, U+4E32.
        QTest::newRow("a hex escape") << QByteArray("ComPort=\\x4e32") << QString("串");
        QTest::newRow("a doubled at sign") << QByteArray("ComPort=@@7") << QString("@7");
        // The test adds a line feed after each row's text, so the carriage return here completes a
        // CR LF pair.
        QTest::newRow("CR LF ends") << QByteArray("ComPort=8\r") << QString("8");
    }
    void handEditedValues()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, value);
        ConfigHome home;
        QDir().mkpath(home.dir.path() + "/vt58-tool");
        QFile f(home.dir.path() + "/vt58-tool/vt58-tool.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The comment before and the key after the tested line show that reading gets past both;
        // Baudrate is checked at the end for that reason.
        f.write("; written by hand\n[Config]\n" + line + "\nBaudrate=1\n");
        f.close();
        QSettings theirs(f.fileName(), QSettings::IniFormat);
        const QVariant v = theirs.value("Config/ComPort");
        // QSettings returns an unquoted value with commas as a string list, so it is joined again
        // before comparing. This holds the expected column itself to QSettings before the store is
        // tried.
        QCOMPARE(v.typeId() == QMetaType::QStringList ? v.toStringList().join(',') : v.toString(), value);
        host::qt::QtSettings settings;
        QCOMPARE(QString::fromStdString(settings.read("vt58-tool", "Config", "ComPort", "")), value);
        QCOMPARE(settings.read("vt58-tool", "Config", "Baudrate", ""), std::string("1"));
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
        // Starting values that no row expects, so the checks fail if the box never appears and the
        // lambda cannot fill them.
        QMessageBox::Icon icon = QMessageBox::Warning;
        int buttons = -1;
        bool modal = false;
        // messageBox() blocks until the box is closed, so the inspection is queued beforehand and
        // runs in the box's own event loop.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            buttons = int(box->buttons().size());
            modal = box->isModal();
            // Comes last because it ends the box; what is needed from it has been copied by then.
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
        // The whole text becomes one path under the directory, with nothing split off at the
        // semicolon or expanded at the tilde.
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
        // Only the translation to a URL is tested, so nothing is opened.
        QCOMPARE(host::qt::QtShell::urlFor(target.toStdString(), directory.toStdString()), url);
    }

    void shellOpensThroughTheDesktop()
    {
        UrlSink sink;
        // The handler takes over http for the whole process, so no browser starts. The target has
        // no scheme, so it arrives here only if it was turned into an http address.
        QDesktopServices::setUrlHandler("http", &sink, "take");
        host::qt::QtShell shell;
        shell.open("www.example.com", "", 4);
        // Removed before the comparison, because a failing QCOMPARE returns at once and would
        // leave the handler pointing at a dead sink.
        QDesktopServices::unsetUrlHandler("http");
        QCOMPARE(sink.urls, QList<QUrl>({ QUrl("http://www.example.com") }));
    }

    void hostBundlesItsServicesUnderTheProgramName()
    {
        host::qt::QtHost qtHost;
        const host::Services s = qtHost.services();
        // The display name set by the message box test is a separate property and must not appear
        // here.
        QCOMPARE(s.applicationName, std::string("tst_qthost"));
        // Equal addresses show that the bundle refers to the host's own members and not to copies,
        // so it must not be used after qtHost is gone.
        QCOMPARE(&s.clock, static_cast<host::Clock*>(&qtHost.clock));
        QCOMPARE(&s.settings, static_cast<host::SettingsStore*>(&qtHost.settings));
        auto timer = s.timers.createTimer();
        QVERIFY(dynamic_cast<QtTimer*>(timer.get()));
    }
};

QTEST_MAIN(TstQtHost)
#include "tst_qthost.moc"
