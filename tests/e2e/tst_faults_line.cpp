// Faults on a line that stays connected, against the simulator: noise, wrong CRCs, split
// replies, exception replies, late replies and a flood. Through each the window neither
// crashes nor holds its event loop for 100 ms, shows no value the module did not send for
// the field, and the next command after the fault works.

#include "FaultRig.h"
#include "codec/Module1.h"
#include "window/Layout.h"
#include "window/Operations.h"

using namespace vt58;
using test::FaultRig;
using window::Control;

namespace {
using test::MaxBlockMs;

// What a field may show: the cleared text, or the simulator's value.
bool clearedOr(const FaultRig& r, Control c, const std::string& value)
{
    const std::string t = r.win.text(c);
    return t == " " || t == value;
}
} // namespace

class TstFaultsLine : public QObject {
    Q_OBJECT
private slots:
    void noiseBetweenFrames()
    {
        FaultRig r({ "--noise" });
        QVERIFY2(r.sim.started(), qPrintable(r.sim.error()));
        QVERIFY(r.open());
        int decoded = 0;
        for (int i = 0; i < 8; ++i) {
            decoded += r.exchange(Control::Command12, 1500) ? 1 : 0;
            QVERIFY(clearedOr(r, Control::CH1, "25.3"));
            QVERIFY(clearedOr(r, Control::CH2, "26.5"));
        }
        QVERIFY(r.simCommand("set noise off").startsWith("ok"));
        r.settle();
        QVERIFY(r.exchange(Control::Command12));
        QCOMPARE(r.win.text(Control::CH1), std::string("25.3"));
        QCOMPARE(r.win.text(Control::CH2), std::string("26.5"));
        QVERIFY(r.eventLoopHeldLessThan(MaxBlockMs));
        qInfo("replies decoded through the noise: %d of 8", decoded);
    }

    void wrongCrc()
    {
        FaultRig r({ "--bad-crc", "100" });
        QVERIFY2(r.sim.started(), qPrintable(r.sim.error()));
        QVERIFY(r.open());
        r.win.setSelected(Control::bt, 0);
        r.click(Control::Command7);
        QVERIFY(r.waitForSim("TX", 1));
        r.settle();
        QCOMPARE(r.received(), 0);
        QCOMPARE(r.win.selected(Control::bt), 0);
        QVERIFY(r.simCommand("set bad-crc 0").startsWith("ok"));
        QVERIFY(r.exchange(Control::Command7));
        QCOMPARE(r.win.selected(Control::bt), 5);
        QVERIFY(r.eventLoopHeldLessThan(MaxBlockMs));
    }

    // A gap shorter than the idle time joins the halves in one burst; a longer one within the
    // reply timer joins them in one take; beyond it the halves may be taken apart and dropped.
    void splitReply_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<bool>("mustDecode");
        QTest::newRow("50 ms, within the idle gap") << 50 << true;
        QTest::newRow("120 ms, within the reply timer") << 120 << true;
        QTest::newRow("400 ms, beyond the reply timer") << 400 << false;
    }
    void splitReply()
    {
        QFETCH(int, gapMs);
        QFETCH(bool, mustDecode);
        FaultRig r({ "--split", QString::number(gapMs) });
        QVERIFY2(r.sim.started(), qPrintable(r.sim.error()));
        QVERIFY(r.open());
        r.click(Control::Command12);
        QVERIFY(r.waitForSim("TX", 1));
        r.settle();
        QTRY_VERIFY_WITH_TIMEOUT(!mustDecode || r.received() == 1, 2000);
        QVERIFY(clearedOr(r, Control::CH1, "25.3"));
        QVERIFY(clearedOr(r, Control::CH2, "26.5"));
        if (mustDecode)
            QCOMPARE(r.lastReply().value(0), QString("01 03 04 00 FD 01 09 AA 55"));

        QVERIFY(r.simCommand("set split 0").startsWith("ok"));
        const int before = r.received();
        QVERIFY(r.exchange(Control::Command12));
        QCOMPARE(r.received(), before + 1);
        QCOMPARE(r.win.text(Control::CH1), std::string("25.3"));
        QCOMPARE(r.win.text(Control::CH2), std::string("26.5"));
        QVERIFY(r.eventLoopHeldLessThan(MaxBlockMs));
    }

    // Every read answered with an exception: logged with its meaning, nothing decoded from
    // its CRC bytes, and the same read works once the module answers again.
    void exceptionToEveryRead_data()
    {
        QTest::addColumn<int>("button");
        for (const auto& op : window::readOperations())
            QTest::newRow(window::controlName(op.button).data()) << int(op.button);
    }
    void exceptionToEveryRead()
    {
        QFETCH(int, button);
        const auto* op = window::findReadOperation(Control(button));
        QVERIFY(op);
        FaultRig r({ "--exception", "2" });
        QVERIFY2(r.sim.started(), qPrintable(r.sim.error()));
        QVERIFY(r.open());
        // Fields that the read does not clear keep a mark that an exception must not touch.
        r.win.setSelected(Control::bt, 0);
        r.win.setText(Control::NtcTemp, "mark");
        std::vector<std::pair<std::string, int>> before;
        for (int i = 0; i < window::controlCount; ++i)
            before.emplace_back(r.win.text(Control(i)), r.win.selected(Control(i)));
        QVERIFY(r.exchange(Control(button)));
        QCOMPARE(r.lastReply().value(1), QString("02 非法数据地址"));
        QVERIFY(r.lastReply().value(0).startsWith("01 83 02"));
        for (int i = 0; i < window::controlCount; ++i) {
            const auto c = Control(i);
            if (c == Control::txtMonitor)
                continue;
            const bool cleared = std::find(op->clears.begin(), op->clears.end(), c) != op->clears.end();
            if (!cleared) {
                QCOMPARE(r.win.text(c), before[std::size_t(i)].first);
                QCOMPARE(r.win.selected(c), before[std::size_t(i)].second);
            } else if (window::placementOf(c).kind == window::ControlKind::FixedList) {
                QCOMPARE(r.win.selected(c), -1);
            } else {
                QCOMPARE(r.win.text(c), std::string(" "));
            }
        }

        QVERIFY(r.simCommand("set exception off").startsWith("ok"));
        QVERIFY(r.exchange(Control(button)));
        QCOMPARE(r.lastReply().size(), 1);
        QVERIFY(r.lastReply().value(0).startsWith("01 03 0"));
        QVERIFY(r.eventLoopHeldLessThan(MaxBlockMs));
    }

    // The reply to one read comes after the next read was sent. Which of the two the window
    // takes is up to the timing; the channel shows nothing, or a value that came in a reply.
    void lateReplyAfterTheNextCommand()
    {
        FaultRig r({ "--delay", "400" });
        QVERIFY2(r.sim.started(), qPrintable(r.sim.error()));
        QVERIFY(r.open());
        r.click(Control::Command7);
        QVERIFY(r.waitForSim("RX", 1));
        r.click(Control::Command8);
        QVERIFY(r.waitForSim("TX", 2));
        r.settle();
        const std::string ch1 = r.win.text(Control::CH1);
        QVERIFY2(ch1 == " " || ch1 == "25.3" || ch1 == "0.5", ch1.c_str());
        qInfo("channel 1 after the late reply: \"%s\"", ch1.c_str());

        QVERIFY(r.simCommand("set delay 0").startsWith("ok"));
        QVERIFY(r.exchange(Control::Command8));
        QCOMPARE(r.win.text(Control::CH1), std::string("25.3"));
        QVERIFY(r.eventLoopHeldLessThan(MaxBlockMs));
    }

    // More than the accumulator holds, in one burst: the excess is dropped, nothing is
    // logged for the garbage, and the next read is answered.
    void floodBeyondTheAccumulator()
    {
        FaultRig r({ "--baud", "115200" });
        QVERIFY2(r.sim.started(), qPrintable(r.sim.error()));
        QVERIFY(r.open(test::Pc115200));
        QVERIFY(r.simCommand("flood 25000").startsWith("ok"));
        r.click(Control::Command8);
        comm::cComm& oComm = *r.win.logic().oComm();
        QTRY_VERIFY_WITH_TIMEOUT(oComm.BytesReceived() >= 25000, 15000);
        QVERIFY(oComm.BytesDropped() >= 25000 - comm::cComm::RecvBufSize);
        r.settle();
        QCOMPARE(oComm.DataLen(), 0);
        QCOMPARE(r.received(), 0);
        QVERIFY(r.exchange(Control::Command8));
        QCOMPARE(r.win.text(Control::CH1), std::string("25.3"));
        QVERIFY(r.eventLoopHeldLessThan(MaxBlockMs));
    }
};

QTEST_MAIN(TstFaultsLine)
#include "tst_faults_line.moc"
