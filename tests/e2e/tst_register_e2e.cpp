// Every read and set button against the simulator on a pseudo-terminal, with real Qt timers
// and the real serial layer, through the main window's logic; only pseudo-terminals are seen.

#include "FakeForm.h"
#include "FormSetup.h"
#include "LiveHost.h"
#include "SimProcess.h"
#include "ui/frmMain.h"
#include "window/MainForm.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace vt58;
using test::controlNamed;
using window::Control;

namespace {

// These are positions in the baud lists, not rates, and serve for Combt (the PC side) as well as
// bt (the module side). The module's register holds the same numbers: a read answered with 00 05
// selects position 5, which shows "9600".
constexpr int Baud9600 = 5;
constexpr int Baud38400 = 7;

// Member order matters here. The simulator and the host are built from env, and main keeps
// references to the form, the host's services and both timers. So env comes first and main last,
// and destruction in reverse order takes the window logic away before anything it uses.
struct Live {
    explicit Live(const QStringList& simArgs)
        : sim(simArgs + QStringList { "--com", "3" }, env.ports())
    {
        // Runs in the constructor body, so the form, timers and host named further down are
        // already built.
        main.load();
    }
    bool openAt(int baudPosition)
    {
        form.choose(Control::Combt, baudPosition);
        form.click(Control::cmdOpenPort);
        // oComm() is tested before it is used, so a port object that was never made counts as a
        // failed open and does not crash the test.
        return main.oComm() && main.oComm()->PortOpen();
    }
    void close() { form.click(Control::cmdClosePort); }
    // "name=text" types into a field, "name@n" selects position n of a list.
    void apply(const QStringList& setup) { test::applySetup(form, setup); }
    // The expressions that do not hold, empty when all do.
    QStringList mismatches(const QStringList& expected) const
    {
        QStringList bad;
        for (const QString& s : expected) {
            // Expectations use the same notation as setups. "Array_type_CH1=R" compares the text
            // shown, while "Array_type_CH1@2" compares the selected position, so a list can be
            // checked by its label or by its index.
            const test::SetupItem item = test::parseSetup(s);
            if (item.isText) {
                const auto t = QString::fromStdString(form.text(item.control));
                if (t != item.text)
                    bad << s + " but is \"" + t + "\"";
            } else if (const int p = form.selected(item.control); p != item.position) {
                bad << s + " but is @" + QString::number(p);
            }
        }
        return bad;
    }
    QStringList lines() const
    {
        QStringList out;
        for (const auto& l : form.monitorLines())
            out << QString::fromStdString(l);
        return out;
    }
    // Counts entries equal to the whole marker line. The hex line and any exception name are
    // separate entries and do not add to the count.
    int received() const { return int(lines().count("接收: ")); }
    // Presses a button and waits until its reply has been taken and logged.
    bool exchange(Control button, int timeoutMs = 3000)
    {
        // Taken before the click, so that replies already in the log cannot satisfy the wait; only
        // a further marker does.
        const int before = received();
        form.click(button);
        // qWaitFor keeps the event loop running, which the real timers need in order to poll the
        // port and take the reply. On a timeout it returns false and the caller's QVERIFY fails.
        return QTest::qWaitFor([&] { return received() > before; }, timeoutMs);
    }
    // The line logged after the last "接收: " and any after it.
    QStringList lastReply() const
    {
        // The result starts with the marker itself, so a plain reply gives two entries and a named
        // exception three. Call it after a successful exchange(), which guarantees that a marker
        // is there.
        const QStringList l = lines();
        return l.mid(l.lastIndexOf("接收: "));
    }

    test::PrivateEnv env;
    test::SimProcess sim;
    test::LiveHost host { env };
    test::FakeForm form;
    std::unique_ptr<host::Timer> Timer1 = host.qt.timers.createTimer();
    std::unique_ptr<host::Timer> timerPCComm = host.qt.timers.createTimer();
    window::MainForm main { form, host.services, host.sio, *Timer1, *timerPCComm };
};

} // namespace

// Each test starts its own simulator in its own environment, so nothing written to a module in one
// test or data row reaches the next.
class TstRegisterE2e : public QObject {
    Q_OBJECT
private slots:
    void readsWhatTheModuleHolds()
    {
        Live live({ "--address", "7", "--stop", "1", "--parity", "odd", "--type1", "R", "--type2", "E", "--offset1",
            "-1.5", "--offset2", "2.5", "--ch1", "20", "--ch2", "open", "--module-temp", "31.5", "--id", "0x1234" });
        QVERIFY2(live.sim.started(), qPrintable(live.sim.error()));
        QVERIFY(live.openAt(Baud9600));
        // Slaveaddr must match the simulator's --address, or the requests go unanswered. The baud
        // list is moved to 0 so that finding it at 5 later proves that the reply set it.
        live.apply({ "Slaveaddr=7", "bt@0" });
        // Each button is paired with what its reply must leave in the form. Expected values follow
        // from the simulator's arguments: --id 0x1234 is shown in decimal as 4660, and an open
        // channel 2 is shown as 错误.
        const std::vector<std::pair<Control, QStringList>> reads = {
            { Control::Command20, { "fhGPRSaddr=7" } },
            { Control::Command7, { "bt@5" } },
            { Control::Command65, { "usart_stop@1" } },
            { Control::Command55, { "usart_PS@1" } },
            { Control::Command27, { "Array_type_CH1=R" } },
            { Control::Command40, { "Array_type_CH2=E" } },
            { Control::Command11, { "Array_type_CH1@2", "Array_type_CH2@5" } },
            { Control::Command2, { "just1=-1.5" } },
            { Control::Command14, { "just2=2.5" } },
            { Control::Command22, { "just1=-1.5", "just2=2.5" } },
            // The module reads the sensor plus its offset.
            { Control::Command8, { "CH1=18.5" } },
            { Control::Command9, { "CH2=错误" } },
            { Control::Command12, { "CH1=18.5", "CH2=错误" } },
            { Control::Command25, { "NtcTemp=31.5" } },
            { Control::Command36, { "random_ID=4660" } },
        };
        for (const auto& [button, expected] : reads) {
            const auto name = window::controlName(button);
            QVERIFY2(live.exchange(button), name.data());
            QVERIFY2(live.mismatches(expected).isEmpty(), qPrintable(live.mismatches(expected).join("; ")));
        }
        QVERIFY(live.host.dialogs.shown.empty());
    }

    // Each row gives the button that writes, the fields to fill before it, the button that reads
    // back, the fields to change between the two, and what must then be shown. Buttons are given
    // by name and looked up with controlNamed().
    void writesAndReadsBack_data()
    {
        QTest::addColumn<QString>("set");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QStringList>("readSetup");
        QTest::addColumn<QStringList>("after");
        const QStringList none;
        QTest::newRow("channel 1 offset")
            << "Command3" << QStringList { "just1=1.2" } << "Command2" << none << QStringList { "just1=1.2" };
        QTest::newRow("channel 2 offset")
            << "Command13" << QStringList { "just2=-0.7" } << "Command14" << none << QStringList { "just2=-0.7" };
        QTest::newRow("both offsets") << "Command19" << QStringList { "just1=3", "just2=-12.8" } << "Command22" << none
                                      << QStringList { "just1=3", "just2=-12.8" };
        QTest::newRow("channel 1 type") << "Command26" << QStringList { "Array_type_CH1@3" } << "Command27" << none
                                        << QStringList { "Array_type_CH1=S" };
        QTest::newRow("channel 2 type") << "Command41" << QStringList { "Array_type_CH2@7" } << "Command40" << none
                                        << QStringList { "Array_type_CH2=N" };
        QTest::newRow("both types") << "Command15" << QStringList { "Array_type_CH1@6", "Array_type_CH2@1" }
                                    << "Command11" << none << QStringList { "Array_type_CH1=B", "Array_type_CH2=J" };
        QTest::newRow("stop bits") << "Command64" << QStringList { "usart_stop@2" } << "Command65" << none
                                   << QStringList { "usart_stop@2" };
        QTest::newRow("parity") << "Command60" << QStringList { "usart_PS@2" } << "Command55" << none
                                << QStringList { "usart_PS@2" };
        // The write is still sent to station 1, but afterwards the module answers as 12. Slaveaddr
        // therefore has to change before the read-back, which would otherwise time out.
        QTest::newRow("station address, then read at the new one")
            << "Command21" << QStringList { "fhGPRSaddr=12" } << "Command20" << QStringList { "Slaveaddr=12" }
            << QStringList { "fhGPRSaddr=12" };
    }
    void writesAndReadsBack()
    {
        QFETCH(QString, set);
        QFETCH(QStringList, setup);
        QFETCH(QString, read);
        QFETCH(QStringList, readSetup);
        QFETCH(QStringList, after);
        Live live({});
        QVERIFY2(live.sim.started(), qPrintable(live.sim.error()));
        QVERIFY(live.openAt(Baud9600));
        live.apply(QStringList { "Slaveaddr=1" } + setup);
        QVERIFY(live.exchange(controlNamed(set)));
        QCOMPARE(live.lastReply().size(), 2); // the echo, and no exception named after it
        live.apply(readSetup);
        QVERIFY(live.exchange(controlNamed(read)));
        QVERIFY2(live.mismatches(after).isEmpty(), qPrintable(live.mismatches(after).join("; ")));
    }

    void entersSettingsMode()
    {
        Live live({});
        QVERIFY2(live.sim.started(), qPrintable(live.sim.error()));
        QVERIFY(live.openAt(Baud9600));
        live.apply({ "Slaveaddr=1" });
        QVERIFY(live.exchange(Control::Command16));
        // A Modbus write of a single register (function 06) is confirmed by an echo of the
        // request: station 1, register 0x010A, value 1, then the CRC.
        QCOMPARE(live.lastReply(), QStringList({ "接收: ", "01 06 01 0A 00 01 69 F4" }));
        // The echo shows only that the command was accepted, so the simulator is asked for its own
        // state as well.
        QVERIFY(live.sim.command("show").contains("settings-mode=on"));
    }

    void moduleBaudChangedThenReopened()
    {
        Live live({});
        QVERIFY2(live.sim.started(), qPrintable(live.sim.error()));
        QVERIFY(live.openAt(Baud9600));
        live.apply({ "Slaveaddr=1", "bt@7" });
        QVERIFY(live.exchange(Control::Command6)); // answered at the old rate
        // Register 3 takes the list position itself: bt@7 goes out as 00 07.
        QCOMPARE(live.lastReply(), QStringList({ "接收: ", "01 06 00 03 00 07 38 08" }));
        live.close();
        // The module has left the old rate once it has replied, so the PC side must reopen at
        // 38400 before it can be heard again.
        QVERIFY(live.openAt(Baud38400));
        // The list still stands at 7 from the write. Moving it away makes the final check depend
        // on the reply.
        live.apply({ "bt@0" });
        QVERIFY(live.exchange(Control::Command7));
        QCOMPARE(live.form.selected(Control::bt), Baud38400);
    }

    void temperatureChangedInTheSimulator()
    {
        Live live({});
        QVERIFY2(live.sim.started(), qPrintable(live.sim.error()));
        QVERIFY(live.openAt(Baud9600));
        live.apply({ "Slaveaddr=1" });
        QVERIFY(live.exchange(Control::Command8));
        QCOMPARE(live.form.text(Control::CH1), std::string("25.3"));
        // Changes the running simulator without reopening the port, so the next read must fetch a
        // fresh value.
        QVERIFY(live.sim.command("set ch1 -12.5").startsWith("ok"));
        QVERIFY(live.exchange(Control::Command8));
        QCOMPARE(live.form.text(Control::CH1), std::string("-12.5"));
        QVERIFY(live.sim.command("set ch2 open").startsWith("ok"));
        QVERIFY(live.exchange(Control::Command12));
        QCOMPARE(live.form.text(Control::CH1), std::string("-12.5"));
        QCOMPARE(live.form.text(Control::CH2), std::string("错误"));
    }

    void exceptionReplyNamedNotShown()
    {
        Live live({ "--exception", "2" });
        QVERIFY2(live.sim.started(), qPrintable(live.sim.error()));
        QVERIFY(live.openAt(Baud9600));
        // Both fields are filled first, so the blanks checked below can only come from the command
        // clearing them.
        live.apply({ "Slaveaddr=1", "CH1=1", "CH2=2" });
        QVERIFY(live.exchange(Control::Command12));
        // 83 is function 03 with its top bit set, the Modbus mark of an exception, and 02 is the
        // exception code. The log adds the code's name as a third entry.
        QCOMPARE(live.lastReply(), QStringList({ "接收: ", "01 83 02 C0 F1", "02 非法数据地址" }));
        // A cleared field holds one space, not an empty string.
        QCOMPARE(live.form.text(Control::CH1), std::string(" "));
        QCOMPARE(live.form.text(Control::CH2), std::string(" "));
    }

    void shortReplyLeavesChannel2Cleared()
    {
        Live live({ "--short" });
        QVERIFY2(live.sim.started(), qPrintable(live.sim.error()));
        QVERIFY(live.openAt(Baud9600));
        live.apply({ "Slaveaddr=1" });
        QVERIFY(live.exchange(Control::Command12));
        // The part of the reply that did arrive is still used: channel 1 is shown, and channel 2
        // keeps the blank.
        QCOMPARE(live.form.text(Control::CH1), std::string("25.3"));
        QCOMPARE(live.form.text(Control::CH2), std::string(" "));
    }

    // Noise on the line just before a command is dropped, not joined with the reply.
    void noiseBeforeACommandIsDropped()
    {
        Live live({});
        QVERIFY2(live.sim.started(), qPrintable(live.sim.error()));
        QVERIFY(live.openAt(Baud9600));
        live.apply({ "Slaveaddr=1" });
        // A first exchange, so that the simulator has seen the terminal opened.
        QVERIFY(live.exchange(Control::Command8));
        live.apply({ "bt@0" });
        // BytesReceived() is compared with its earlier value, since the first exchange has already
        // added to it.
        const auto before = live.main.oComm()->BytesReceived();
        const QString answer = live.sim.command("inject 00 03 0A 00 01");
        QVERIFY2(answer.startsWith("ok"), qPrintable(answer));
        // Taken in by a poll tick, and the line not yet quiet long enough for the window to act.
        QVERIFY(QTest::qWaitFor([&] { return live.main.oComm()->BytesReceived() > before; }, 1000));
        // Confirms the starting condition: the noise must still be waiting in the buffer when the
        // button is pressed, or the test would not exercise the drop.
        QVERIFY(live.main.oComm()->DataLen() > 0);
        QVERIFY(live.exchange(Control::Command7));
        // The logged reply must be these seven bytes exactly. Any of the five injected bytes left
        // in front would change the line.
        QCOMPARE(live.lastReply(), QStringList({ "接收: ", "01 03 02 00 05 78 47" }));
        QCOMPARE(live.form.selected(Control::bt), Baud9600);
    }

    // The same cycle through the window's own widgets, pressed as an operator presses them.
    void realWindowReadsAndWrites()
    {
        test::PrivateEnv env;
        test::SimProcess sim({ "--com", "3", "--offset1", "-2.5" }, env.ports());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        test::LiveHost host { env };
        // frmMain brings its own logic and widgets, so the Live helper, which is tied to FakeForm,
        // is not used. Waiting is done with the QTRY macros.
        ui::frmMain w(host.services, host.sio);
        w.showWindow();
        auto widget = [&w](Control c) { return w.control(c); };
        auto press = [&](Control c) { QTest::mouseClick(qobject_cast<QPushButton*>(widget(c)), Qt::LeftButton); };
        auto typeInto = [&](Control c, const QString& text) {
            auto* edit = qobject_cast<QLineEdit*>(widget(c));
            // Typed keys are added to what the field holds, so the "-2.5" read earlier has to go
            // before "4.5" is typed.
            edit->clear();
            QTest::keyClicks(edit, text);
        };
        auto fieldText = [&](Control c) { return qobject_cast<QLineEdit*>(widget(c))->text(); };
        auto* bt = qobject_cast<QComboBox*>(widget(Control::bt));

        qobject_cast<QComboBox*>(widget(Control::Combt))->setCurrentIndex(Baud9600);
        press(Control::cmdOpenPort);
        QVERIFY(w.logic().oComm() && w.logic().oComm()->PortOpen());
        typeInto(Control::Slaveaddr, "1");

        press(Control::Command2);
        QTRY_COMPARE_WITH_TIMEOUT(fieldText(Control::just1), QString("-2.5"), 3000);
        typeInto(Control::just1, "4.5");
        press(Control::Command3);
        // Waits for the echo before the next press. Offsets travel in tenths, so 4.5 is 45, or 00
        // 2D, written to register 01 F4.
        QTRY_VERIFY_WITH_TIMEOUT(
            w.text(Control::txtMonitor).find("接收: \r\n01 06 01 F4 00 2D") != std::string::npos, 3000);
        press(Control::Command2);
        // Checked at once, without waiting: the press blanks the field, so the 4.5 that appears
        // next comes from the module and not from the earlier typing.
        QCOMPARE(fieldText(Control::just1), QString(" "));
        QTRY_COMPARE_WITH_TIMEOUT(fieldText(Control::just1), QString("4.5"), 3000);

        press(Control::Command7);
        QTRY_COMPARE_WITH_TIMEOUT(bt->currentText(), QString("9600"), 3000);
        QVERIFY(host.dialogs.shown.empty());
        w.close();
    }
};

// QTEST_MAIN sets up the QApplication that the real window's widgets need. The moc include has to
// follow the class, because Q_OBJECT is used in a .cpp file.
QTEST_MAIN(TstRegisterE2e)
#include "tst_register_e2e.moc"
