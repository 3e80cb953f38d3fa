// The main window's port handling on the fake serial layer, with the real settings file
// in a private configuration directory.

#include "FakeClock.h"
#include "FakeForm.h"
#include "FakeHost.h"
#include "FakeSerial.h"
#include "codec/Module1.h"
#include "comm/SerialLayer.h"
#include "host/qt/QtSettings.h"
#include "window/Layout.h"
#include "window/MainForm.h"
#include "window/Monitor.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

using namespace vt58;
using test::FakeClock;
using test::FakeForm;
using test::FakeSerial;
using window::Control;
using window::MainForm;

namespace {
// Runs the real main window code against a fake form, clock, serial layer and dialogs, while
// settings go to a real file in a temporary directory. A typical test builds a Rig with the ports
// that exist, calls load(), acts through the form as an operator would, and then looks at the fake
// port, the buttons, the dialogs and the stored file. Env supplies the directories and can be
// shared by two Rigs to play two runs of the program. Time moves only when a test advances the
// fake clock. The name below also determines the settings file.
const std::string app = "vt58-tool";

// A private configuration directory and port map, set before anything reads them.
struct Env {
    Env() { apply(); }
    void apply() const
    {
        // Environment variables belong to the whole process, so the Env applied last is in force.
        // Rig therefore applies its own again, even when it was handed an Env made earlier.
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        qputenv("VT58_PORT_MAP", ports.path().toLocal8Bit());
    }
    // The directory is deleted along with this object, so an Env has to outlive each window that
    // stores something in it.
    QTemporaryDir config;
    QTemporaryDir ports;
    QString iniPath() const { return host::qt::QtSettings::filePath(app); }
    // Writes the file as a user or an older run would have left it.
    void writeIni(const std::string& body) const
    {
        // Opening a stream for writing creates the file but not its directories. The unnamed
        // stream below closes at the end of its statement, so the text is on disk when this
        // returns.
        QDir().mkpath(QFileInfo(iniPath()).path());
        std::ofstream(iniPath().toStdString()) << body;
    }
    // Read from the text: the toolkit's reader caches a file by its size and time, and two
    // saves within one millisecond look the same to it.
    QString stored(const char* key) const
    {
        QFile f(iniPath());
        // A file that doesn't exist and a key that isn't in it give the same empty result.
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        // The multiline option lets ^ and $ match at each line and not just at the ends of the
        // file. The key goes into the pattern as it is, so it must hold no characters special to a
        // regular expression.
        const auto m = QRegularExpression(
            QStringLiteral("^%1=(.*)$").arg(QLatin1String(key)), QRegularExpression::MultilineOption)
                           .match(QString::fromUtf8(f.readAll()));
        return m.hasMatch() ? m.captured(1) : QString();
    }
};

// One complete window with everything it needs. Members are built in the order they are declared
// and destroyed in reverse, and services and main hold on to those above them. Keep main last: it
// then starts after its surroundings are ready and goes before they do.
struct Rig {
    explicit Rig(std::initializer_list<int> present, std::shared_ptr<Env> shared = std::make_shared<Env>())
        : envHolder(std::move(shared))
    {
        envHolder->apply();
        // Naming a port number is what makes it exist in the fake, so the result is dropped. This
        // runs after main is built, which works because ports are looked for in load() and not
        // earlier.
        for (int n : present)
            sio.port(n);
    }
    std::shared_ptr<Env> envHolder;
    const Env& env = *envHolder;
    FakeClock clock;
    FakeSerial sio;
    FakeForm form;
    test::FakeDialogs dialogs;
    test::FakeShell shell;
    host::qt::QtSettings settings;
    // One fake clock fills the first three places, so a single advance() drives timers and event
    // handling together.
    host::Services services { clock, clock, clock, dialogs, settings, shell, app };
    std::unique_ptr<host::Timer> Timer1 = clock.createTimer();
    std::unique_ptr<host::Timer> timerPCComm = clock.createTimer();
    MainForm main { form, services, sio, *Timer1, *timerPCComm };

    // What is on the disk once the saves asked for so far are done.
    QString stored(const char* key)
    {
        // Saving is asynchronous, so the file is read only after a flush. If that takes over five
        // seconds, the text returned matches no expectation and the failure shows its cause
        // instead of an old value.
        return settings.flush(std::chrono::seconds(5)) ? env.stored(key) : QStringLiteral("(save not done)");
    }

    std::vector<std::string> entries(Control c) const
    {
        std::vector<std::string> out;
        for (int i = 0; i < form.count(c); ++i)
            out.push_back(form.itemText(c, i));
        return out;
    }
    // Open, close, the port list and auto-detect, as the operator sees them.
    std::string buttons() const
    {
        // One digit for each control, in the order of the list. "1101" is the closed state, where
        // only closing is barred, and "0010" the open one, where only closing is possible.
        std::string s;
        for (Control c : { Control::ComboPort, Control::cmdOpenPort, Control::cmdClosePort, Control::Command1 })
            s += form.enabled(c) ? '1' : '0';
        return s;
    }
};
} // namespace

class TstMainForm : public QObject {
    Q_OBJECT
private slots:
    void firstRunListsThePortsThatOpen()
    {
        Rig r { 1, 3 };
        // Port 2 exists but is in use. The list offers ports that can be opened, so COM2 must be
        // missing from it.
        r.sio.port(2).busy = true;
        r.main.load();
        QCOMPARE(r.entries(Control::ComboPort), (std::vector<std::string> { "COM1", "COM3" }));
        QCOMPARE(r.form.text(Control::ComboPort), std::string("COM1"));
        QCOMPARE(r.form.text(Control::Combt), std::string("300"));
        QCOMPARE(r.form.text(Control::StopBit), std::string("1"));
        QCOMPARE(r.form.text(Control::Parity), std::string("None"));
        QCOMPARE(r.buttons(), std::string("1101"));
        QVERIFY(r.main.state.AllowMonitor);
        QVERIFY(r.dialogs.shown.empty());
        // Whatever the search for ports opened, it must have closed again.
        QCOMPARE(r.sio.openCount(), 0);
        QCOMPARE(r.timerPCComm->interval(), 50);
        QCOMPARE(r.Timer1->interval(), 300);
        QVERIFY(!r.Timer1->enabled());
        QCOMPARE(r.form.text(Control::txtMonitor), std::string(window::monitorStartText));
        // Loading alone writes nothing; the file first appears when a setting is saved.
        QVERIFY(!QFileInfo::exists(r.env.iniPath()));
    }

    void noPortFoundWarnsAndOpenDoesNothing()
    {
        Rig r {};
        r.main.load();
        QCOMPARE(r.dialogs.shown.size(), std::size_t(1));
        QCOMPARE(r.dialogs.shown[0].text, std::string("未发现串口!"));
        QCOMPARE(r.dialogs.shown[0].title, std::optional<std::string>("警告"));
        QVERIFY(r.dialogs.shown[0].icon == host::MessageIcon::Information);
        QCOMPARE(r.form.count(Control::ComboPort), 0);
        QCOMPARE(r.form.text(Control::Combt), std::string("300"));
        // Forgets the calls made while loading, so that an empty list below proves the click
        // itself never reached the serial layer.
        r.sio.clearCalls();
        r.form.click(Control::cmdOpenPort);
        QVERIFY(r.sio.calls().empty());
        QCOMPARE(r.buttons(), std::string("1101"));
        QVERIFY(!QFileInfo::exists(r.env.iniPath()));
    }

    void storedPositionsAreRestored_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("baud");
        // Stored numbers are positions in the lists, not port numbers or rates. With ports 3 and
        // 12 present, ComPort=1 means COM12, and Baudrate=11 means 115200.
        QTest::newRow("both restored") << QByteArray("[Config]\nComPort=1\nBaudrate=11\n") << 1 << 11;
        // The two keys treat a position past the end differently: the port is left unselected,
        // while a rate of 12 falls back to position 0. -1 is a valid stored value for both and
        // means no selection.
        QTest::newRow("port beyond the list: none") << QByteArray("[Config]\nComPort=2\nBaudrate=5\n") << -1 << 5;
        QTest::newRow("port -1: none") << QByteArray("[Config]\nComPort=-1\n") << -1 << 0;
        QTest::newRow("baud -1: none") << QByteArray("[Config]\nBaudrate=-1\n") << 0 << -1;
        QTest::newRow("baud 12: default") << QByteArray("[Config]\nBaudrate=12\n") << 0 << 0;
        QTest::newRow("baud -2: default") << QByteArray("[Config]\nBaudrate=-2\n") << 0 << 0;
        QTest::newRow("not numbers: default") << QByteArray("[Config]\nComPort=COM3\nBaudrate=9600x\n") << 0 << 0;
        QTest::newRow("fraction: default") << QByteArray("[Config]\nComPort=1.5\nBaudrate=3.0\n") << 0 << 0;
        QTest::newRow("empty: default") << QByteArray("[Config]\nComPort=\nBaudrate=\n") << 0 << 0;
        // The quotes go when the file is read, and the spaces inside them when the number is
        // parsed.
        QTest::newRow("quoted with spaces") << QByteArray("[Config]\nComPort=\" 1 \"\nBaudrate=\"7 \"\n") << 1 << 7;
        QTest::newRow("huge: default") << QByteArray("[Config]\nComPort=99999999999\n") << 0 << 0;
        QTest::newRow("other section ignored") << QByteArray("[General]\nComPort=1\nBaudrate=6\n") << 0 << 0;
    }
    void storedPositionsAreRestored()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, port);
        QFETCH(int, baud);
        Rig r { 3, 12 };
        // Has to come before load(), which is when the stored positions are read.
        r.env.writeIni(ini.toStdString());
        r.main.load();
        QCOMPARE(r.form.selected(Control::ComboPort), port);
        QCOMPARE(r.form.selected(Control::Combt), baud);
    }

    void openPassesTheChosenLineSettings()
    {
        Rig r { 3, 12 };
        r.main.load();
        // The choices are positions: 1 is COM12, 5 is 9600, then two stop bits and even parity, as
        // the mode checked below shows.
        r.form.choose(Control::ComboPort, 1);
        r.form.choose(Control::Combt, 5);
        r.form.choose(Control::StopBit, 1);
        r.form.choose(Control::Parity, 2);
        r.sio.clearCalls();
        r.form.click(Control::cmdOpenPort);

        QVERIFY(r.sio.port(12).open);
        QCOMPARE(r.main.oComm()->Settings().Port, 12);
        // This 12 is the serial layer's code for 9600 and only happens to equal the port number.
        // The next rate gives 13 further down.
        QCOMPARE(r.sio.port(12).baudCode, 12);
        QCOMPARE(r.sio.port(12).mode, comm::BIT_8 | comm::STOP_2 | comm::P_EVEN);
        QCOMPARE(r.buttons(), std::string("0010"));
        // The position in the list is saved, so COM12 is stored as 1.
        QCOMPARE(r.stored(MainForm::keyComPort), QStringLiteral("1"));
        QCOMPARE(r.stored(MainForm::keyBaudrate), QStringLiteral("5"));

        // A rate chosen while open waits for the next open.
        r.sio.clearCalls();
        // Changing the rate on an open port must cause no call. It takes effect, and is saved,
        // with the next click on open.
        r.form.choose(Control::Combt, 6);
        QVERIFY(r.sio.calls().empty());
        r.form.click(Control::cmdClosePort);
        QVERIFY(!r.sio.port(12).open);
        QCOMPARE(r.buttons(), std::string("1101"));
        r.form.click(Control::cmdOpenPort);
        QCOMPARE(r.sio.port(12).baudCode, 13);
        QCOMPARE(r.stored(MainForm::keyBaudrate), QStringLiteral("6"));
    }

    void failedOpenKeepsTheClosedState_data()
    {
        QTest::addColumn<int>("baudPos");
        QTest::addColumn<bool>("busy");
        QTest::newRow("43000 refused") << 8 << false;
        QTest::newRow("56000 refused") << 9 << false;
        QTest::newRow("port in use") << 5 << true;
    }
    void failedOpenKeepsTheClosedState()
    {
        QFETCH(int, baudPos);
        QFETCH(bool, busy);
        Rig r { 1, 3 };
        r.main.load();
        // Made busy only after load(). A port busy before that would not be in the list, and
        // position 1 would not be COM3.
        r.sio.port(3).busy = busy;
        r.form.choose(Control::ComboPort, 1);
        r.form.choose(Control::Combt, baudPos);
        r.form.click(Control::cmdOpenPort);
        QCOMPARE(r.sio.openCount(), 0);
        QVERIFY(!r.main.oComm()->PortOpen());
        // Differs from the ordinary closed state in the last digit: after a failed open,
        // auto-detect stays disabled.
        QCOMPARE(r.buttons(), std::string("1100"));
        QVERIFY(!r.timerPCComm->enabled());
        // The choice is saved even though the port didn't open, so the next run starts with what
        // the operator picked.
        QCOMPARE(r.stored(MainForm::keyComPort), QStringLiteral("1"));
        QCOMPARE(r.stored(MainForm::keyBaudrate), QString::number(baudPos));
        QVERIFY(r.dialogs.shown.empty());
    }

    void openWithoutAPcBaudRateDoesNothing()
    {
        Rig r { 1 };
        // -1 restores an empty rate selection, which leaves nothing to open the port with although
        // one is selected. Unlike a failed open, this leaves auto-detect enabled.
        r.env.writeIni("[Config]\nBaudrate=-1\n");
        r.main.load();
        r.sio.clearCalls();
        r.form.click(Control::cmdOpenPort);
        QVERIFY(r.sio.calls().empty());
        QCOMPARE(r.buttons(), std::string("1101"));
        QCOMPARE(r.stored(MainForm::keyBaudrate), QStringLiteral("-1"));
    }

    void portAndRateAreRememberedBetweenRuns()
    {
        // Both windows share this Env and so the same file. The inner block destroys the first
        // window before the second is built, as between two runs; no flush is asked for, so the
        // values must be on disk by the time the first Rig is gone.
        auto env = std::make_shared<Env>();
        {
            Rig r { { 2, 7 }, env };
            r.main.load();
            r.form.choose(Control::ComboPort, 1);
            r.form.choose(Control::Combt, 10);
            r.form.click(Control::cmdOpenPort);
            QVERIFY(r.sio.port(7).open);
        }
        Rig next { { 2, 7 }, env };
        next.main.load();
        QCOMPARE(next.form.text(Control::ComboPort), std::string("COM7"));
        QCOMPARE(next.form.text(Control::Combt), std::string("57600"));
        QCOMPARE(next.form.text(Control::StopBit), std::string("1"));
        QCOMPARE(next.form.text(Control::Parity), std::string("None"));
    }

    void unloadClosesThePortAndReleases()
    {
        Rig r { 4 };
        r.main.load();
        r.form.click(Control::cmdOpenPort);
        QVERIFY(r.sio.port(4).open);
        QVERIFY(r.timerPCComm->enabled());
        r.main.unload();
        QVERIFY(!r.sio.port(4).open);
        QVERIFY(r.main.released());
        QVERIFY(r.main.oComm() == nullptr);
        QVERIFY(!r.timerPCComm->enabled());
        // Unloading twice must do no harm, and clicks arriving afterwards must not touch the
        // serial object, which is already gone.
        r.main.unload();
        r.form.click(Control::cmdOpenPort);
        r.form.click(Control::cmdClosePort);
        QCOMPARE(r.sio.openCount(), 0);
    }

    void readButtonsReachThePortOnceLoaded()
    {
        Rig r { 1 };
        r.main.load();
        r.form.click(Control::Command7);
        QCOMPARE(r.dialogs.shown.size(), std::size_t(1));
        QCOMPARE(r.dialogs.shown[0].text, std::string("串口未打开!"));

        r.form.choose(Control::Combt, 5);
        r.form.click(Control::cmdOpenPort);
        r.form.type(Control::Slaveaddr, "1");
        r.form.click(Control::Command7);
        // The frame reads one register at 0003 from station 1, whose number comes from the
        // Slaveaddr box, and ends with the CRC. The monitor must show the same bytes.
        QCOMPARE(r.sio.port(1).written, *codec::GetByteArrForHexString("01 03 00 03 00 01 74 0A", " "));
        QCOMPARE(r.form.monitorLines().back(), std::string("01 03 00 03 00 01 74 0A"));
    }

    void closingDuringADetectionStepIsSafe()
    {
        Rig r { 1, 2 };
        r.main.load();
        QVERIFY(r.main.detection() != nullptr);
        // The window closes while a detection step waits in the event pump.
        r.clock.onNextProcessEvents([&] { r.main.unload(); });
        r.form.click(Control::Command1);
        // Steps run from timers, so the clock is moved, by 5000 ms at most, until one of them
        // pumps events. The hook set above then calls unload() from inside that step.
        QVERIFY(r.clock.advanceUntil([&] { return r.clock.processEventsCalls() > 0; }, 5000));
        QVERIFY(r.main.detection() == nullptr);
        QCOMPARE(r.sio.openCount(), 0);
        // The step is still on the call stack when unload() runs, so the serial object it is using
        // must not be destroyed yet. Detection ends and ports are closed, but the release is held
        // back.
        QVERIFY(r.main.oComm() != nullptr);
        QVERIFY(!r.main.released());
        // Five more seconds show that no leftover timer goes on with detection and opens a port
        // again.
        r.clock.advance(5000);
        QCOMPARE(r.sio.openCount(), 0);
        QVERIFY(!r.Timer1->enabled());
        // With no step running, a second call completes the release.
        r.main.unload();
        QVERIFY(r.main.released());
        QVERIFY(r.main.oComm() == nullptr);
    }

    void clearAndResetButtons()
    {
        Rig r { 1 };
        r.main.load();
        r.form.click(Control::Command23);
        window::AppendMonitor(r.form, "X");
        // The monitor held its start text before the clear, so an exact match proves it was
        // emptied. The leading space and the line end come from AppendMonitor(), which adds them
        // on an empty monitor too.
        QCOMPARE(r.form.text(Control::txtMonitor), std::string(" X\r\n"));

        // A typed text that isn't in the list and a chosen entry are two different states of a
        // box; the reset has to bring both back to position 0.
        r.form.type(Control::Array_type_CH1, "mine");
        r.form.choose(Control::Array_type_CH2, 3);
        r.form.click(Control::Command10);
        QCOMPARE(r.form.text(Control::Array_type_CH1), std::string("K"));
        QCOMPARE(r.form.text(Control::Array_type_CH2), std::string("K"));
        QCOMPARE(r.form.selected(Control::Array_type_CH1), 0);

        r.form.type(Control::just1, "3.5");
        r.form.type(Control::just2, "-1");
        r.form.click(Control::Command24);
        QCOMPARE(r.form.text(Control::just1), std::string("0"));
        QCOMPARE(r.form.text(Control::just2), std::string("0"));
    }

    void baudListRefuses43000_data()
    {
        QTest::addColumn<int>("chosen");
        QTest::addColumn<int>("shown");
        QTest::newRow("43000 becomes 9600") << 8 << 5;
        QTest::newRow("56000 stays") << 9 << 9;
        QTest::newRow("38400 stays") << 7 << 7;
        QTest::newRow("none stays none") << -1 << -1;
    }
    void baudListRefuses43000()
    {
        QFETCH(int, chosen);
        QFETCH(int, shown);
        Rig r { 1 };
        r.main.load();
        // Starts from a position no row uses, so each choice after it is a real change, the one to
        // -1 included.
        r.form.choose(Control::bt, 0);
        r.form.choose(Control::bt, chosen);
        QCOMPARE(r.form.selected(Control::bt), shown);
        // The rule belongs to the module's rate box. The PC's own rate list must not move along
        // with it.
        QCOMPARE(r.form.selected(Control::Combt), 0);
    }

    void baudRuleAppliesWhenTheFocusLeaves()
    {
        FakeClock clock;
        FakeSerial sio;
        FakeForm form;
        // Set before the window exists, so no handler sees the change and 43000 stays selected.
        // That leaves the focus handler as the one thing that can correct it.
        form.setSelected(Control::bt, 8);
        test::FakeDialogs dialogs;
        test::FakeSettings settings;
        test::FakeShell shell;
        host::Services services { clock, clock, clock, dialogs, settings, shell, app };
        auto t1 = clock.createTimer();
        auto t2 = clock.createTimer();
        // load() is not called, so the handler must already be connected by the constructor.
        MainForm main { form, services, sio, *t1, *t2 };
        // Leaving a different box must not trigger the rule; leaving the module's rate box turns 8
        // into 5.
        form.leave(Control::Combt);
        QCOMPARE(form.selected(Control::bt), 8);
        form.leave(Control::bt);
        QCOMPARE(form.selected(Control::bt), 5);
    }

    void storedNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "11" << 11;
        QTest::newRow("negative") << "-1" << -1;
        QTest::newRow("plus sign") << "+3" << 3;
        QTest::newRow("spaces around") << " 4\t" << 4;
        // The whole text has to be a decimal number. "0x1" and "5 baud" give 0 and not the digits
        // they begin with or stand for, and 0 is also the first position in a list, which serves
        // as the default.
        QTest::newRow("hex") << "0x1" << 0;
        QTest::newRow("trailing text") << "5 baud" << 0;
        QTest::newRow("inner space") << "1 2" << 0;
        QTest::newRow("sign alone") << "-" << 0;
    }
    void storedNumber()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(MainForm::storedNumber(text.toStdString()), value);
    }
};

QTEST_GUILESS_MAIN(TstMainForm)
#include "tst_mainform.moc"
