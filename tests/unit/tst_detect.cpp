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
const Bytes answer = hex("01 03 0A 00 01 00 05 00 FA 00 00 00 00 A4 32");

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

    // An answer still arriving when the grace is over ends the attempt; its OnComm then
    // reports it with the attempt in progress.
    void lateOnCommGoesToTheAttemptInProgress()
    {
        Rig r;
        r.sio.port(1).onWrite = [&r](const Bytes&) {
            if (r.sio.port(1).baudCode != comm::BaudToCode(9600))
                return;
            // Seven bytes 50 ms apart, then the rest at once: the line is quiet only from 3050.
            for (std::size_t i = 0; i < 7; ++i)
                r.clock.after(50 + 50 * std::int64_t(i), [&r, i] { r.sio.port(1).feed({ answer[i] }); });
            r.clock.after(350, [&r] { r.sio.port(1).feed(Bytes(answer.begin() + 7, answer.end())); });
        };
        r.start();
        r.clock.advance(4000);
        const QStringList expected = { "2700 start 1 9600", "3000 end 1 9600 no", "3010 start 1 19200",
            "3510 recv 1 19200 closed " + QString::fromStdString(codec::GetHEXString(answer)), "3510 end 1 19200 ok",
            "3510 allok" };
        QCOMPARE(r.logFrom("2700 start 1 9600"), expected);
    }

    // Bytes that fail the CRC check are no answer, at any rate and at any time of the attempt:
    // nothing is found, and an attempt with noise ends at most the late-burst wait after its
    // expiry (at its expiry when the noise ended well before).
    void noiseIsNoAnswer_data()
    {
        QTest::addColumn<QList<int>>("times"); // ms after the probe, one noise byte each; none: the echo
        QTest::newRow("a short burst early in the wait") << QList<int> { 10, 11, 12 };
        QTest::newRow("a burst ending at the expiry") << QList<int> { 60, 80, 95 };
        QTest::newRow("a burst past the late-burst wait") << QList<int> { 50, 100, 150, 200, 250, 300, 350 };
        QTest::newRow("the probe echoed back alone") << QList<int>();
    }
    void noiseIsNoAnswer()
    {
        QFETCH(QList<int>, times);
        Rig r;
        r.sio.port(1);
        r.sio.port(1).onWrite = [&r, times](const Bytes& sent) {
            if (times.isEmpty())
                r.sio.port(1).feed(sent);
            for (int t : times)
                r.clock.after(t, [&r, t] { r.sio.port(1).feed({ std::uint8_t(0x55 + t) }); });
        };
        r.start();
        r.clock.advance(12000);
        QVERIFY(!r.log.join(' ').contains("recv"));
        QVERIFY(!r.log.join(' ').contains(" ok"));
        QVERIFY(r.log.join(',').contains(" start 2 300,"));
        int checked = 0;
        for (int i = 0; i + 1 < r.log.size(); ++i) {
            const QStringList start = r.log[i].split(' ');
            const QStringList end = r.log[i + 1].split(' ');
            if (start[1] != "start" || start[2] != "1" || start[3] == "56000")
                continue;
            const int expiry = start[0].toInt() + detect::replyWaitMs(8, start[3].toInt());
            const int endedAt = end[0].toInt();
            QCOMPARE(end.mid(1), QStringList({ "end", "1", start[3], "no" }));
            QVERIFY2(endedAt >= expiry && endedAt <= expiry + cAutoComm::BurstGraceMs, qPrintable(r.log[i + 1]));
            ++checked;
        }
        QCOMPARE(checked, 8);
        QVERIFY(r.log.last().endsWith("allok"));
    }

    // A silent attempt keeps its timeline to the millisecond beside a noisy one: noise at 300
    // leaves the attempts at 600 and on where they were.
    void noiseAt300LeavesTheLaterAttemptsOnTime()
    {
        Rig r;
        r.sio.port(1).onWrite = [&r](const Bytes&) {
            if (r.sio.port(1).baudCode == comm::BaudToCode(300))
                r.clock.after(30, [&r] { r.sio.port(1).feed(hex("FF 00 FF 13")); });
        };
        r.start();
        r.clock.advance(3100);
        QStringList expected = silentPort(300, 1);
        QCOMPARE(r.log.mid(0, expected.size()), expected);
    }

    // Noise, then the module's answer in the same attempt; an adapter that echoes the probe
    // before the answer: the answer is found and reported as received.
    void theAnswerIsFoundBesideNoiseAndEcho_data()
    {
        QTest::addColumn<bool>("echo");
        QTest::addColumn<bool>("noise");
        QTest::newRow("noise, then the answer") << false << true;
        QTest::newRow("an echoing adapter") << true << false;
        QTest::newRow("an echoing adapter and noise") << true << true;
    }
    void theAnswerIsFoundBesideNoiseAndEcho()
    {
        QFETCH(bool, echo);
        QFETCH(bool, noise);
        Rig r;
        r.sio.port(1).onWrite = [&r, echo, noise](const Bytes& sent) {
            test::FakePort& p = r.sio.port(1);
            Bytes burst = echo ? sent : Bytes();
            if (p.baudCode != comm::BaudToCode(600)) {
                if (echo)
                    p.feed(burst);
                return;
            }
            if (noise)
                r.clock.after(10, [&p] { p.feed(hex("13 37 00")); });
            burst.insert(burst.end(), answer.begin(), answer.end());
            r.clock.after(noise ? 300 : 0, [&p, burst] { p.feed(burst); });
        };
        r.start();
        r.clock.advance(6000);
        const Bytes shown = echo ? [] {
            Bytes b = probe;
            b.insert(b.end(), answer.begin(), answer.end());
            return b;
        }()
                                 : answer;
        const QString recv = "recv 1 600 closed " + QString::fromStdString(codec::GetHEXString(shown));
        const QStringList tail = r.logFrom("1510 start 1 600");
        QCOMPARE(tail.size(), 4);
        QCOMPARE(tail[1].section(' ', 1), recv);
        QCOMPARE(tail[2].section(' ', 1), QStringLiteral("end 1 600 ok"));
        QVERIFY(tail[3].endsWith("allok"));
        // The attempt at 300 saw only noise or the echo, and ended at its expiry.
        QCOMPARE(r.log.mid(0, 2), QStringList({ "300 start 1 300", "1500 end 1 300 no" }));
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
