// The detector's timeline on the fake clock, against ports and a module on the fake serial layer.

#include "FakeClock.h"
#include "FakeSerial.h"
#include "Hex.h"
#include "codec/Module1.h"
#include "comm/Global.h"
#include "comm/cComm.h"
#include "detect/cAutoComm.h"

#include <QtTest>

#include <memory>

using namespace vt58;
using codec::Bytes;
using comm::cComm;
using detect::cAutoComm;
using test::FakeClock;
using test::FakeSerial;

namespace {
using vt58::test::hex;
const Bytes probe = hex("00 03 00 00 00 05 84 18");
// The module's answer to the probe: five registers.
const Bytes answer = hex("01 03 0A 00 01 00 05 00 FA 00 00 00 00 8C 5E");

// The detector on Timer1 and the serial port object on its poll timer, every event
// logged as "<ms> <event> <port> <rate> ...".
struct Rig {
    Rig()
    {
        comm.InitObject(*poll);
        startSub = (ac->StartDetect.subscribe([this](std::int32_t p, std::int32_t r) {
            log << QString("%1 start %2 %3").arg(clock.now()).arg(p).arg(r);
        }));
        allSub = (ac->AllOK.subscribe([this] { log << QString("%1 allok").arg(clock.now()); }));
        endSub = ac->EndDetect.subscribe([this](std::int32_t p, std::int32_t r, bool ok) {
            log << QString("%1 end %2 %3 %4").arg(clock.now()).arg(p).arg(r).arg(ok ? "ok" : "no");
        });
        recvSub = ac->RecvData.subscribe([this](Bytes& data, bool& cont) {
            log << QString("%1 recv %2 %3 %4 %5")
                       .arg(clock.now())
                       .arg(ac->ComPort())
                       .arg(ac->Baudrate())
                       .arg(comm.PortOpen() ? "open" : "closed")
                       .arg(QString::fromStdString(ac->GetHEXString(data)));
            cont = continueScan;
        });
    }
    void start(const Bytes& frame = probe)
    {
        ac->InitComm(comm, *timer1, frame);
        ac->StartAutoDetect();
    }
    // A module on port p that answers the probe delayMs after it was written, while the line runs at rate.
    void module(std::int32_t p, std::int32_t rate, std::int64_t delayMs, Bytes reply = answer)
    {
        sio.port(p).onWrite = [this, p, rate, delayMs, reply](const Bytes&) {
            if (sio.port(p).baudCode == comm::BaudToCode(rate))
                clock.after(delayMs, [this, p, reply] { sio.port(p).feed(reply); });
        };
    }
    QStringList logFrom(const QString& first) const { return log.mid(log.indexOf(first)); }

    FakeClock clock;
    FakeSerial sio;
    std::unique_ptr<host::Timer> poll = clock.createTimer();
    std::unique_ptr<host::Timer> timer1 = clock.createTimer();
    cComm comm { sio, clock };
    std::unique_ptr<cAutoComm> ac = std::make_unique<cAutoComm>(clock);
    bool continueScan = false;
    QStringList log;
    host::Event<>::Subscription allSub;
    host::Event<std::int32_t, std::int32_t>::Subscription startSub;
    host::Event<std::int32_t, std::int32_t, bool>::Subscription endSub;
    host::Event<Bytes&, bool&>::Subscription recvSub;
};

// The events of a port that opens and never answers, its first attempt at t.
QStringList silentPort(std::int64_t t, int p)
{
    QStringList out;
    for (int r : { 300, 600, 1200, 2400, 4800, 9600, 19200, 38400 }) {
        out << QString("%1 start %2 %3").arg(t).arg(p).arg(r);
        t += detect::replyWaitMs(8, r);
        out << QString("%1 end %2 %3 no").arg(t).arg(p).arg(r);
        t += 10;
    }
    out << QString("%1 start %2 56000").arg(t).arg(p) << QString("%1 end %2 56000 no").arg(t).arg(p);
    return out;
}
} // namespace

class TstDetect : public QObject {
    Q_OBJECT
private slots:
    void replyWait_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("wait");
        QTest::newRow("probe at 300") << 8 << 300 << 1200;
        QTest::newRow("probe at 600") << 8 << 600 << 600;
        QTest::newRow("probe at 1200") << 8 << 1200 << 300;
        QTest::newRow("probe at 2400") << 8 << 2400 << 150;
        QTest::newRow("probe at 4800 is raised to 100") << 8 << 4800 << 100;
        QTest::newRow("probe at 115200 is raised to 100") << 8 << 115200 << 100;
        QTest::newRow("112.5 goes down to even") << 1 << 400 << 112;
        QTest::newRow("337.5 goes up to even") << 3 << 400 << 338;
        QTest::newRow("above a half goes up") << 1 << 399 << 113;
        QTest::newRow("empty probe") << 0 << 9600 << 100;
    }
    void replyWait()
    {
        QFETCH(int, n);
        QFETCH(int, rate);
        QFETCH(int, wait);
        QCOMPARE(detect::replyWaitMs(static_cast<std::size_t>(n), rate), wait);
    }

    void noPortAtAll()
    {
        Rig r;
        r.start();
        QCOMPARE(r.timer1->interval(), 300);
        r.clock.advance(10000);
        QStringList expected;
        for (int p = 1; p <= 16; ++p) {
            const int t = 300 + 10 * (p - 1);
            expected << QString("%1 start %2 300").arg(t).arg(p) << QString("%1 end %2 300 no").arg(t).arg(p);
        }
        expected << "460 allok";
        QCOMPARE(r.log, expected);
        QCOMPARE(r.sio.callsOf("sio_open").size(), std::size_t(16));
        QVERIFY(!r.timer1->enabled());
        QCOMPARE(r.timer1->interval(), 10);
        QCOMPARE(r.ac->ComPort(), 17);
        QCOMPARE(r.ac->Baudrate(), 0);
    }

    void aPortThatNeverAnswers()
    {
        Rig r;
        r.sio.port(1);
        r.start();
        r.clock.advance(3100);
        QStringList expected = silentPort(300, 1);
        expected << "3040 start 2 300"
                 << "3040 end 2 300 no";
        QCOMPARE(r.log.mid(0, expected.size()), expected);
        // Every attempt that opened sent the probe, and each attempt closed what it opened.
        QCOMPARE(r.sio.port(1).written.size(), 8 * probe.size());
        QCOMPARE(Bytes(r.sio.port(1).written.begin(), r.sio.port(1).written.begin() + 8), probe);
        QVERIFY(!r.sio.port(1).open);
        QCOMPARE(r.sio.callsOf("sio_ioctl").size(), std::size_t(8));
    }

    void answerOnPort3At600_data()
    {
        QTest::addColumn<bool>("cont");
        QTest::newRow("isContinue left false ends the scan") << false;
        QTest::newRow("isContinue set goes on at 1200") << true;
    }
    void answerOnPort3At600()
    {
        QFETCH(bool, cont);
        Rig r;
        r.sio.port(3);
        r.module(3, 600, 20);
        r.continueScan = cont;
        r.start();
        r.clock.advance(2050);
        // Sent at 1530, read by the poll tick at 1580, OnComm at 1730, taken 300 ms later.
        QStringList expected = { "1530 start 3 600",
            "2030 recv 3 600 closed " + QString::fromStdString(codec::GetHEXString(answer)), "2030 end 3 600 ok" };
        if (cont)
            expected << "2040 start 3 1200";
        else
            expected << "2030 allok";
        QCOMPARE(r.logFrom("1530 start 3 600"), expected);
        QCOMPARE(r.timer1->enabled(), cont);
        if (!cont) {
            QVERIFY(!r.sio.port(3).open);
            QCOMPARE(r.timer1->interval(), 300);
            QCOMPARE(r.ac->DetectStep(), 3);
            // The scan is over: a later burst on the line neither moves it nor takes the timer.
            const auto events = r.log.size();
            r.comm.OpenComm(3, 600, 0, 0);
            r.sio.port(3).feed(answer);
            r.clock.advance(2000);
            QCOMPARE(r.log.size(), events);
            QVERIFY(!r.timer1->enabled());
            QCOMPARE(r.comm.DataLen(), static_cast<std::int32_t>(answer.size()));
        }
    }

    void answerAt38400WithContinueMovesToTheNextPort()
    {
        Rig r;
        r.sio.port(1);
        r.module(1, 38400, 5);
        r.continueScan = true;
        r.start();
        r.clock.advance(3500);
        // The wait runs out at 3020 with the answer read at 2970; its OnComm at 3120 is still its own.
        const QStringList expected = { "2920 start 1 38400",
            "3420 recv 1 38400 closed " + QString::fromStdString(codec::GetHEXString(answer)), "3420 end 1 38400 ok",
            "3430 start 1 56000", "3430 end 1 56000 no", "3440 start 2 300", "3440 end 2 300 no" };
        QCOMPARE(r.logFrom("2920 start 1 38400").mid(0, expected.size()), expected);
    }

    // Bytes that have come in when the wait runs out are waited for, so the answer keeps its rate.
    void answerWithinTheWireTimeKeepsItsRate_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("sendAt");
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("answerAt");
        // 23 bytes on the wire and a short turnaround.
        QTest::newRow("9600") << 9600 << 2700 << 26 << 3200;
        QTest::newRow("38400") << 38400 << 2920 << 8 << 3420;
        QTest::newRow("4800") << 4800 << 2590 << 50 << 3090;
        QTest::newRow("9600, bytes land 1 ms before the wait runs out") << 9600 << 2700 << 99 << 3250;
    }
    void answerWithinTheWireTimeKeepsItsRate()
    {
        QFETCH(int, rate);
        QFETCH(int, sendAt);
        QFETCH(int, delay);
        QFETCH(int, answerAt);
        Rig r;
        r.sio.port(1);
        r.module(1, rate, delay);
        r.start();
        r.clock.advance(5000);
        const QStringList expected = { QString("%1 start 1 %2").arg(sendAt).arg(rate),
            QString("%1 recv 1 %2 closed ").arg(answerAt).arg(rate)
                + QString::fromStdString(codec::GetHEXString(answer)),
            QString("%1 end 1 %2 ok").arg(answerAt).arg(rate), QString("%1 allok").arg(answerAt) };
        QCOMPARE(r.logFrom(expected.first()), expected);
    }

    // A burst still running when the grace is over ends the attempt; its OnComm then
    // reports it with the attempt in progress.
    void lateOnCommGoesToTheAttemptInProgress()
    {
        Rig r;
        r.sio.port(1).onWrite = [&r](const Bytes&) {
            if (r.sio.port(1).baudCode == comm::BaudToCode(9600))
                for (int t = 50; t <= 250; t += 50)
                    r.clock.after(t, [&r] { r.sio.port(1).feed({ 0x55 }); });
        };
        r.start();
        r.clock.advance(4000);
        const QStringList expected = { "2700 start 1 9600", "3000 end 1 9600 no", "3010 start 1 19200",
            "3360 recv 1 19200 closed 55 55 55 55 55", "3360 end 1 19200 ok", "3360 allok" };
        QCOMPARE(r.logFrom("2700 start 1 9600"), expected);
    }

    void aChangedProbeAfterInitCommIsNotSent()
    {
        Rig r;
        r.sio.port(1);
        Bytes frame = probe;
        r.ac->InitComm(r.comm, *r.timer1, frame);
        frame[0] = 0x01;
        frame.push_back(0xFF);
        r.ac->StartAutoDetect();
        r.clock.advance(400);
        QCOMPARE(r.sio.port(1).written, probe);
    }

    // Bytes of a burst before any probe went out are no answer: the scan runs as if silent.
    void onCommBeforeTheFirstAttempt()
    {
        Rig r;
        r.sio.port(1);
        r.module(1, 300, 100);
        r.comm.OpenComm(1, 9600, 0, 0);
        r.sio.port(1).feed(hex("01 02 03"));
        r.clock.advance(60); // read by the poll tick at 50; its OnComm comes at 200
        r.ac->StartAutoDetect();
        QVERIFY(!r.timer1->enabled()); // nothing to run on before InitComm
        r.start();
        r.clock.advance(2000);
        const QStringList expected
            = { "360 start 1 300", "910 recv 1 300 closed " + QString::fromStdString(codec::GetHEXString(answer)),
                  "910 end 1 300 ok", "910 allok" };
        QCOMPARE(r.log, expected);
    }

    // The detector may go, or be stopped, at any point of its tick: nothing runs on the port
    // afterwards, and the port and the timer are left off.
    void releasedFromInside_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("release");
        QTest::newRow("released in StartDetect") << "StartDetect" << true;
        QTest::newRow("released in EndDetect after a wait") << "EndDetect" << true;
        QTest::newRow("released in RecvData") << "RecvData" << true;
        QTest::newRow("released in AllOK") << "AllOK" << true;
        QTest::newRow("released in the pump between close and open") << "pump1" << true;
        QTest::newRow("released in the pump after the probe") << "pump2" << true;
        QTest::newRow("stopped in the pump between close and open") << "pump1" << false;
        QTest::newRow("stopped in the pump after the probe") << "pump2" << false;
        QTest::newRow("stopped while the port waits for an answer") << "waiting" << false;
    }
    void releasedFromInside()
    {
        QFETCH(QString, where);
        QFETCH(bool, release);
        Rig r;
        r.sio.port(1);
        r.module(1, 600, 20);
        auto end = [&r, release] {
            if (release)
                r.ac.reset();
            else
                r.ac->stop();
        };
        host::Event<std::int32_t, std::int32_t>::Subscription s1;
        host::Event<std::int32_t, std::int32_t, bool>::Subscription s2;
        host::Event<Bytes&, bool&>::Subscription s3;
        host::Event<>::Subscription s4;
        if (where == "StartDetect")
            s1 = r.ac->StartDetect.subscribe([&](std::int32_t, std::int32_t rate) {
                if (rate == 600)
                    end();
            });
        if (where == "EndDetect")
            s2 = r.ac->EndDetect.subscribe([&](std::int32_t, std::int32_t, bool) { end(); });
        if (where == "RecvData")
            s3 = r.ac->RecvData.subscribe([&](Bytes&, bool&) { end(); });
        if (where == "AllOK")
            s4 = r.ac->AllOK.subscribe([&] { end(); });
        r.start();
        if (where == "pump1")
            r.clock.at(1510, [&] { r.clock.onNextProcessEvents(end); });
        if (where == "pump2")
            r.clock.at(1510, [&] { r.clock.onNextProcessEvents([&] { r.clock.onNextProcessEvents(end); }); });
        if (where == "waiting")
            r.clock.at(1000, [&] {
                QVERIFY(r.sio.port(1).open);
                end();
            });
        r.clock.advance(3000);
        QCOMPARE(!r.ac, release);
        const auto calls = r.sio.calls().size();
        const auto events = r.log.size();
        r.clock.advance(10000);
        QCOMPARE(r.sio.calls().size(), calls);
        QCOMPARE(r.log.size(), events);
        QCOMPARE(r.sio.openCount(), 0);
        QVERIFY(!r.timer1->enabled());
    }
};

QTEST_APPLESS_MAIN(TstDetect)
#include "tst_detect.moc"
