// The detection run in the main window: monitor lines, the selection of the answering
// port and rate, the state it leaves, and its release at any point of a scan.

#include "FakeClock.h"
#include "FakeForm.h"
#include "FakeSerial.h"
#include "Hex.h"
#include "codec/Module1.h"
#include "comm/Global.h"
#include "comm/cComm.h"
#include "window/DetectionRun.h"
#include "window/MainState.h"

#include <QtTest>

#include <optional>

using namespace vt58;
using codec::Bytes;
using comm::cComm;
using test::FakeClock;
using test::FakeForm;
using test::FakeSerial;
using window::Control;
using window::DetectionRun;

namespace {
using vt58::test::hex;
// The module's reply to the probe, ending in its CRC. After a change to any byte the last two must
// be worked out again, because the detector takes a frame that fails the CRC check for noise and
// scans on.
const Bytes answer = hex("01 03 0A 00 01 00 05 00 FA 00 00 00 00 A4 32");
// Built from answer, so it has to stay below it: globals in one file are initialised in the order
// they are defined.
const std::string answerHex = codec::GetHEXString(answer);

// The window's members around a run: the port list as load fills it, the serial port object
// on its poll timer, and Timer1 whose owner handler does what the reply cycle does during a run.
struct Rig {
    // listed fills the port box, while present names the ports that exist on the fake serial
    // layer. They are separate so that a module can answer on a port the box does not offer.
    Rig(std::vector<int> listed, std::vector<int> present)
    {
        for (int p : present)
            sio.port(p);
        form.clearItems(Control::ComboPort);
        for (int p : listed)
            form.addItem(Control::ComboPort, "COM" + std::to_string(p));
        form.setSelected(Control::ComboPort, 0);
        // A starting position that no successful scan here selects, so a test can tell whether the
        // run touched the rate box.
        form.setSelected(Control::Combt, 11);
        comm.emplace(sio, clock);
        comm->InitObject(*poll);
        timer1->setInterval(300);
        // The handler stops Timer1 only while ReplyKind is -1. When a test sets another value, as
        // commandDuringARun does with 10, the timer found off at the end was stopped by the run
        // itself.
        timer1->setOwnerHandler([this] {
            if (state.ReplyKind == -1)
                timer1->setEnabled(false);
        });
        run.emplace(form, *comm, *timer1, clock, state);
        // Monitor lines written during setup are left out, so lines() starts with the first line
        // of the first run.
        startLines = form.monitorLines().size();
    }
    void module(int p, int rate)
    {
        // The rate is compared when the probe is written, and at a wrong rate the module stays
        // silent. Frames other than the probe get no answer either. A port has one onWrite, so a
        // second call for the same port replaces the first module.
        sio.port(p).onWrite = [this, p, rate](const Bytes& frame) {
            if (frame == DetectionRun::ProbeFrame() && sio.port(p).baudCode == comm::BaudToCode(rate))
                clock.after(30, [this, p] { sio.port(p).feed(answer); });
        };
    }
    QStringList lines() const
    {
        QStringList out;
        const auto all = form.monitorLines();
        for (std::size_t i = startLines; i < all.size(); ++i)
            out << QString::fromStdString(all[i]);
        return out;
    }

    FakeClock clock;
    FakeSerial sio;
    FakeForm form;
    window::MainState state;
    std::unique_ptr<host::Timer> poll = clock.createTimer();
    std::unique_ptr<host::Timer> timer1 = clock.createTimer();
    std::optional<cComm> comm;
    // The run works on the form, comm and Timer1 by reference. Members are destroyed in reverse
    // order, so it must stay declared after them to go first.
    std::optional<DetectionRun> run;
    std::size_t startLines = 0;
};

QString startLine(int p, int r)
{
    return QString("开始检测: COM-%1, 波特率 = %2").arg(p).arg(r);
}
QString endLine(int p, int r, bool ok)
{
    // The last part says that communication is normal when an answer came, or that it timed out.
    return QString("完成检测: COM-%1, 波特率 = %2, %3").arg(p).arg(r).arg(ok ? "通讯正常" : "通讯超时");
}
// The lines of a port that exists but has no module: a start and an end at each of nine rates. A
// port that does not exist gives only the pair at 300, so this list does not fit it.
QStringList silentPort(int p)
{
    QStringList out;
    for (int r : { 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000 })
        out << startLine(p, r) << endLine(p, r, false);
    return out;
}
} // namespace

// The tests press Command1 and let the fake clock run until the button is enabled again, which
// marks the end of a run. They then compare the monitor lines, the two selections, the shared
// state and the serial port. The tests that break into a scan hook the event pump at a fixed
// millisecond, so they depend on the detector's exact timing.
class TstDetectRun : public QObject {
    Q_OBJECT
private slots:
    void probeFrame() { QCOMPARE(DetectionRun::ProbeFrame(), hex("00 03 00 00 00 05 84 18")); }

    void moduleOnCom2At600()
    {
        Rig r({ 1, 2 }, { 1, 2 });
        r.module(2, 600);
        r.state.ReplyKind = 10;
        // The fields get contents first, so that the single space checked after the click proves
        // they were cleared.
        r.form.setText(Control::CH1, "25.3");
        r.form.setText(Control::just1, "1.5");
        r.form.setText(Control::fhGPRSaddr, "7");
        r.form.setSelected(Control::bt, 5);
        r.form.click(Control::Command1);
        QVERIFY(!r.form.enabled(Control::Command1));
        QCOMPARE(r.state.ReplyKind, -1);
        QCOMPARE(r.form.text(Control::CH1), " ");
        QCOMPARE(r.form.text(Control::just1), " ");
        QCOMPARE(r.form.text(Control::fhGPRSaddr), " ");
        QCOMPARE(r.form.selected(Control::bt), 0);
        // The scan needs about five seconds of fake time; the limit only keeps a run that never
        // ends from hanging the test.
        QVERIFY(r.clock.advanceUntil([&] { return r.form.enabled(Control::Command1); }, 20000));

        QStringList expected = silentPort(1);
        expected << startLine(2, 300) << endLine(2, 300, false) << startLine(2, 600) << "收到: "
                 << "    " + QString::fromStdString(answerHex) << endLine(2, 600, true) << "检测完成!";
        QCOMPARE(r.lines(), expected);
        // lines() has already split the text, so the raw end of the box is compared too, to pin
        // the line breaks and the indent.
        QVERIFY(QString::fromStdString(r.form.text(Control::txtMonitor))
                    .endsWith("\r\n收到: \r\n    " + QString::fromStdString(answerHex) + "\r\n完成检测"
                        + ": COM-2, 波特率 = 600, 通讯正常\r\n检测完成!\r\n"));
        QCOMPARE(r.form.text(Control::ComboPort), std::string("COM2"));
        QCOMPARE(r.form.text(Control::Combt), std::string("600"));
        QVERIFY(!r.run->oAC());
        QCOMPARE(r.state.ReplyKind, -1);
        QVERIFY(!r.timer1->enabled());
        QCOMPARE(r.timer1->interval(), 300);
        QCOMPARE(r.sio.openCount(), 0);
        // COM1 got the 8-byte probe at eight rates, 64 bytes in all. The attempt at 56000 sends
        // nothing.
        QCOMPARE(r.sio.port(1).written.size(), std::size_t(8 * 8));

        // A second press runs a fresh detector from the start.
        r.form.click(Control::Command1);
        QVERIFY(r.clock.advanceUntil([&] { return r.form.enabled(Control::Command1); }, 20000));
        // lines() still counts from the construction of the Rig, so the second run's lines follow
        // the first's and must be identical.
        QCOMPARE(r.lines(), expected + expected);
    }

    void selectionAfterAnAnswer_data()
    {
        QTest::addColumn<std::vector<int>>("listed");
        QTest::addColumn<std::vector<int>>("present");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QString>("portShown");
        QTest::addColumn<QString>("rateShown");
        // With COM3 and COM5 listed, COM5 is at index 1, so the entry has to be found by its text
        // and not worked out from the port number.
        QTest::newRow("COM5 is the second entry, 9600 position 5")
            << std::vector<int> { 3, 5 } << std::vector<int> { 3, 5 } << 5 << 9600 << "COM5"
            << "9600";
        QTest::newRow("COM2 not listed keeps the port, still selects the rate")
            << std::vector<int> { 1, 3 } << std::vector<int> { 1, 2, 3 } << 2 << 600 << "COM1"
            << "600";
        QTest::newRow("COM16 at 38400") << std::vector<int> { 16 } << std::vector<int> { 16 } << 16 << 38400 << "COM16"
                                        << "38400";
    }
    void selectionAfterAnAnswer()
    {
        QFETCH(std::vector<int>, listed);
        QFETCH(std::vector<int>, present);
        QFETCH(int, port);
        QFETCH(int, rate);
        QFETCH(QString, portShown);
        QFETCH(QString, rateShown);
        Rig r(listed, present);
        r.module(port, rate);
        r.form.click(Control::Command1);
        QVERIFY(r.clock.advanceUntil([&] { return r.form.enabled(Control::Command1); }, 60000));
        QCOMPARE(r.lines().mid(r.lines().size() - 5),
            QStringList({ startLine(port, rate), "收到: ", "    " + QString::fromStdString(answerHex),
                endLine(port, rate, true), "检测完成!" }));
        QCOMPARE(QString::fromStdString(r.form.text(Control::ComboPort)), portShown);
        QCOMPARE(QString::fromStdString(r.form.text(Control::Combt)), rateShown);
    }

    void nothingFound()
    {
        Rig r({ 1 }, { 1 });
        r.form.click(Control::Command1);
        QVERIFY(r.clock.advanceUntil([&] { return r.form.enabled(Control::Command1); }, 20000));
        QStringList expected = silentPort(1);
        // COM2 to COM16 do not exist, so the scan leaves each after the failed attempt at 300
        // instead of trying the other rates.
        for (int p = 2; p <= 16; ++p)
            expected << startLine(p, 300) << endLine(p, 300, false);
        expected << "检测完成!";
        QCOMPARE(r.lines(), expected);
        QCOMPARE(r.form.selected(Control::ComboPort), 0);
        QCOMPARE(r.form.selected(Control::Combt), 11);
        QVERIFY(!r.timer1->enabled());
        // A scan that finds nothing leaves the interval at the 10 ms step between attempts; after
        // an answer it is 300.
        QCOMPARE(r.timer1->interval(), 10);
        QCOMPARE(r.state.ReplyKind, -1);
        QVERIFY(!r.run->oAC());
        QCOMPARE(r.sio.openCount(), 0);
    }

    // A command sent while the scan works on COM1 goes out there; the scan carries on.
    void commandDuringARun()
    {
        Rig r({ 1, 2 }, { 1, 2 });
        r.module(2, 600);
        const Bytes command = hex("01 03 00 03 00 01 74 0A");
        r.form.click(Control::Command1);
        // At 2750 the attempt at 9600, begun at 2700, is still in its 100 ms wait, so the port is
        // open and the command can go out.
        r.clock.at(2750, [&] {
            r.state.ReplyKind = 10;
            r.comm->DiscardData();
            QVERIFY(r.comm->PortOpen());
            r.comm->SendData(command);
        });
        QVERIFY(r.clock.advanceUntil([&] { return r.form.enabled(Control::Command1); }, 20000));
        const Bytes& sent = r.sio.port(1).written;
        QCOMPARE(sent.size(), std::size_t(9 * 8));
        // Probes at 300, 600, 1200, 2400, 4800 and 9600 came before it, which makes the command
        // the seventh frame, at bytes 48 to 55. The probes at 19200 and 38400 follow, giving nine
        // frames.
        QCOMPARE(Bytes(sent.begin() + 6 * 8, sent.begin() + 7 * 8), command);
        QCOMPARE(r.lines().last(), QString("检测完成!"));
        QCOMPARE(r.form.text(Control::ComboPort), std::string("COM2"));
        QCOMPARE(r.form.text(Control::Combt), std::string("600"));
        // The value set with the command must survive the end of the scan; the run may not put -1
        // back.
        QCOMPARE(r.state.ReplyKind, 10);
        QVERIFY(!r.timer1->enabled());
    }

    // The window closes while the detector's tick waits in the event pump: the run and the
    // serial port object go, and nothing runs on them afterwards.
    void windowClosedMidScan_data()
    {
        QTest::addColumn<int>("pumpCall");
        QTest::addColumn<bool>("closeFirst");
        QTest::newRow("between close and open") << 1 << true;
        QTest::newRow("after the probe, the window closing the port") << 2 << true;
        // Here nothing closes the port before the objects go, so their destruction has to do it
        // for openCount to be 0.
        QTest::newRow("after the probe, the port left open") << 2 << false;
    }
    void windowClosedMidScan()
    {
        QFETCH(int, pumpCall);
        QFETCH(bool, closeFirst);
        Rig r({ 1, 2 }, { 1, 2 });
        r.form.click(Control::Command1);
        auto unload = [&r, closeFirst] {
            if (closeFirst)
                r.comm->CloseComm();
            // The run goes before the serial port object because it holds a reference to it.
            r.run.reset();
            r.comm.reset();
        };
        // The attempt at 600 on COM1 starts at 1510: 300 for the first tick, 1200 of waiting at
        // 300 baud and 10 between attempts. Its tick pumps events twice, so for the second call
        // the first hook only sets the next one.
        r.clock.at(1510, [&] {
            if (pumpCall == 1)
                r.clock.onNextProcessEvents(unload);
            else
                r.clock.onNextProcessEvents([&] { r.clock.onNextProcessEvents(unload); });
        });
        // 1600 is past the unload but well before the wait at 600 would end at 2110, so a tick
        // left behind would still show up in the 20 seconds that follow.
        r.clock.advance(1600);
        QVERIFY(!r.run);
        QVERIFY(!r.comm);
        const auto calls = r.sio.calls().size();
        const auto lines = r.lines();
        QCOMPARE(lines.last(), startLine(1, 600));
        r.clock.advance(20000);
        QCOMPARE(r.sio.calls().size(), calls);
        QCOMPARE(r.lines(), lines);
        QCOMPARE(r.sio.openCount(), 0);
        // Both timers belong to the Rig and outlive the run and the serial port object, so a timer
        // left on would go on ticking for objects that are gone.
        QVERIFY(!r.timer1->enabled());
        QVERIFY(!r.poll->enabled());
    }

    // "关闭" and a second press of the button from inside the pump: the first detector goes
    // mid-tick and the new run starts from COM1.
    void aNewRunStartedMidScan()
    {
        Rig r({ 1, 2 }, { 1, 2 });
        r.module(2, 600);
        r.form.click(Control::Command1);
        r.clock.at(1510, [&] {
            r.clock.onNextProcessEvents([&] {
                r.comm->CloseComm();
                // The first run disabled the button and has not finished, so the test enables it
                // before the second press.
                r.form.setEnabled(Control::Command1, true);
                r.form.click(Control::Command1);
            });
        });
        QVERIFY(r.clock.advanceUntil([&] { return r.form.enabled(Control::Command1); }, 20000));
        // The first run stops after its start line at 600 and never writes the matching end line;
        // the new run's lines follow directly, from COM1 at 300.
        QStringList expected = { startLine(1, 300), endLine(1, 300, false), startLine(1, 600) };
        expected << silentPort(1) << startLine(2, 300) << endLine(2, 300, false) << startLine(2, 600) << "收到: "
                 << "    " + QString::fromStdString(answerHex) << endLine(2, 600, true) << "检测完成!";
        QCOMPARE(r.lines(), expected);
        QCOMPARE(r.sio.openCount(), 0);
    }
};

QTEST_APPLESS_MAIN(TstDetectRun)
#include "tst_detectrun.moc"
