// The serial port object on the fake clock and the fake serial layer.

#include "FakeClock.h"
#include "FakeSerial.h"
#include "codec/Module1.h"
#include "comm/Global.h"
#include "comm/cComm.h"

#include <QtTest>

#include <random>

using namespace vt58;
using codec::Bytes;
using comm::cComm;
using test::FakeClock;
using test::FakeSerial;
using test::SioCall;

namespace {
// The order of the members matters: the timer and the port object are built from the clock and the
// fake layer above them, and are destroyed before them. The subscription goes first of all, while
// the port object still exists.
struct Rig {
    explicit Rig(std::int64_t startTick = 0)
        : clock(startTick)
    {
        comm.InitObject(*timer);
        // commAt collects the virtual time of each OnComm, which the tests compare to the
        // millisecond.
        onComm = comm.OnComm.subscribe([this] { commAt.push_back(clock.now()); });
    }
    FakeClock clock;
    FakeSerial sio;
    std::unique_ptr<host::Timer> timer = clock.createTimer();
    cComm comm { sio, clock };
    std::vector<std::int64_t> commAt;
    host::Event<>::Subscription onComm;
};
// A complete answer from station 1: function 3, two data bytes holding 5, then the CRC.
const Bytes reply = *codec::GetByteArrForHexString("01 03 02 00 05 78 47", " ");

// One thing that happens on the line or to the port, at a virtual time.
struct LineEvent {
    std::int64_t at;
    char what; // 'b' n bytes arrive, 'h' the device hangs up, 'c' CloseComm, 'o' OpenComm,
               // 'r' bytes taken outside a tick (as before a command is sent)
    int n = 0;
};
using Timeline = std::vector<LineEvent>;

// Runs the events with every poll tick taken, or with the ticks that would do nothing left
// out, and logs what the port object's users can see: each change of DataLen seen after a
// tick, OnComm with the bytes GetData gives then, and the first read that finds the device lost.
QStringList observed(const Timeline& events, bool skipping, int& ticks)
{
    Rig r;
    // Without a tick need the timer has no ground for leaving a tick out, so this run is the
    // reference.
    if (!skipping)
        r.timer->setTickNeed(nullptr);
    // Lets the clock ask the fake layer whether a descriptor has something to read, so that
    // arriving bytes can call for a tick.
    r.clock.watchDescriptorsWith([&](int fd) { return r.sio.descriptorReady(fd); });
    r.sio.port(1);
    r.comm.OpenComm(1, 9600, 0, 0);
    QStringList log;
    std::int32_t len = 0;
    bool lost = false;
    ticks = 0;
    // GetData also empties the accumulator, so an OnComm is followed by a logged change of DataLen
    // to 0.
    auto onComm = r.comm.OnComm.subscribe([&] {
        log << QString("%1 OnComm %2")
                   .arg(r.clock.now())
                   .arg(QString::fromStdString(codec::GetHEXString(r.comm.GetData())));
    });
    // Rig has already bound the port object to this timer, so the length compared here is the one
    // left after polling.
    auto onTick = r.timer->Tick.subscribe([&] {
        ++ticks;
        // The assignment inside arg() both logs the new length and remembers it for the next
        // comparison.
        if (r.comm.DataLen() != len)
            log << QString("%1 DataLen %2").arg(r.clock.now()).arg(len = r.comm.DataLen());
        if (r.sio.port(1).lostSeen && !lost) {
            lost = true;
            log << QString("%1 lost").arg(r.clock.now());
        }
    });
    // Bytes count upwards across the whole timeline, wrapping after 255, so a lost, doubled or
    // swapped byte shows in the logged hex.
    std::uint8_t next = 0;
    // The callbacks run later, inside advance(), so each takes its own copy of the event; the
    // other captures are locals that live until then.
    for (const LineEvent& e : events)
        r.clock.at(e.at, [&, e] {
            switch (e.what) {
            case 'b':
                for (int i = 0; i < e.n; ++i)
                    r.sio.port(1).input.push_back(next++);
                break;
            case 'h':
                r.sio.port(1).hungUp = true;
                break;
            case 'c':
                r.comm.CloseComm();
                break;
            case 'o':
                log << QString("%1 open %2").arg(r.clock.now()).arg(r.comm.OpenComm(1, 9600, 0, 0));
                break;
            case 'r':
                log << QString("%1 taken %2").arg(r.clock.now()).arg(r.comm.ReadWaiting());
                break;
            }
        });
    // A second after the last event leaves time for the last bytes to be read, the quiet gap to
    // pass and OnComm to come. It relies on the events being in order of time.
    r.clock.advance(events.empty() ? 3000 : events.back().at + 1000);
    return log;
}

// The seed alone decides the draws, so a failing row gives the same timeline when run again.
Timeline randomBursts(unsigned seed)
{
    std::mt19937 random(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    Timeline t;
    std::int64_t at = 0;
    for (int i = 0; i < 12; ++i) {
        // Gaps of 1 to 700 ms fall on both sides of the quiet gap, so some bursts merge and others
        // are reported apart.
        at += pick(1, 700);
        t.push_back({ at, 'b', pick(1, 60) });
        // One time in three. Adding to at inside the braces keeps the times in order for the next
        // burst, and braces evaluate left to right, so the order of the draws is fixed.
        if (pick(0, 2) == 0) // split, within its tick or across the next ones
            t.push_back({ at += pick(0, 130), 'b', pick(1, 10) });
        if (pick(0, 5) == 0)
            t.push_back({ at += pick(0, 60), 'r' });
    }
    return t;
}
} // namespace

// Lets a Timeline be a test data column; the macro has to stand at global scope.
Q_DECLARE_METATYPE(Timeline)

class TstCComm : public QObject {
    Q_OBJECT
private slots:
    // -1 means the rate has no code, even where it is a common one such as 56000; OpenComm then
    // returns 3.
    void baudToCode()
    {
        QCOMPARE(comm::BaudToCode(50), 0);
        QCOMPARE(comm::BaudToCode(134), 3);
        QCOMPARE(comm::BaudToCode(9600), 12);
        QCOMPARE(comm::BaudToCode(921600), 19);
        QCOMPARE(comm::BaudToCode(56000), -1);
        QCOMPARE(comm::BaudToCode(43000), -1);
    }

    // InitObject sets the 50 ms interval but leaves the timer off until a port opens. The times
    // expected in the tests below are multiples of this interval.
    void initObjectBindsADisabledTimer()
    {
        Rig r;
        QCOMPARE(r.timer->interval(), 50);
        QVERIFY(!r.timer->enabled());
        QVERIFY(!r.comm.PortOpen());
    }

    void openConfiguresTheLine_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("stop");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("mode");
        // The mode is a sum: 3 for eight data bits, 4 more for a second stop bit, 8 for odd or 24
        // for even parity. So 8E2 is 3 + 4 + 24 = 31 and 8O2 is 3 + 4 + 8 = 15.
        QTest::newRow("9600 8N1") << 9600 << 0 << 0 << 12 << 3;
        QTest::newRow("19200 8E2") << 19200 << 1 << 2 << 13 << 31;
        QTest::newRow("300 8O1") << 300 << 0 << 1 << 5 << 11;
        QTest::newRow("115200 8O2") << 115200 << 1 << 1 << 16 << 15;
    }
    void openConfiguresTheLine()
    {
        QFETCH(int, baud);
        QFETCH(int, stop);
        QFETCH(int, parity);
        QFETCH(int, code);
        QFETCH(int, mode);
        Rig r;
        // Naming a port makes it exist in the fake layer; one never named fails to open.
        r.sio.port(2);
        QCOMPARE(r.comm.OpenComm(2, baud, stop, parity), 0);
        QVERIFY(r.comm.PortOpen());
        QVERIFY(r.timer->enabled());
        // The exact order is checked: the port is configured before its lines are raised, and the
        // write timeout comes last, after the rate has been read back.
        const std::vector<SioCall> expected = {
            { "sio_open", { 2 } },
            { "sio_ioctl", { 2, code, mode } },
            { "sio_flowctrl", { 2, 0 } },
            { "sio_DTR", { 2, 1 } },
            { "sio_RTS", { 2, 1 } },
            { "sio_getbaud", { 2 } },
            { "sio_SetWriteTimeouts", { 2, 100 } },
        };
        QCOMPARE(r.sio.calls(), expected);
    }

    void writeTimeoutAfterOpenIs100AtEveryRate()
    {
        for (auto rate : comm::BaudTable) {
            // A fresh rig for each rate, since OpenComm on an open port would return 2 and change
            // nothing.
            Rig r;
            r.sio.port(1);
            QCOMPARE(r.comm.OpenComm(1, rate, 0, 0), 0);
            QCOMPARE(r.sio.port(1).writeTimeout, 100u);
        }
    }

    void stopBitMinusOneKeepsThePrevious()
    {
        Rig r;
        r.sio.port(1);
        QCOMPARE(r.comm.OpenComm(1, 9600, 1, 2), 0);
        r.comm.CloseComm();
        // Neither -1 nor 7 names a setting. The mode comes out as 31 again, so the two stop bits
        // and even parity of the first open still hold.
        QCOMPARE(r.comm.OpenComm(1, 9600, -1, 7), 0);
        QCOMPARE(r.sio.port(1).mode, 31);
    }

    void openWhileOpenReturns2()
    {
        Rig r;
        r.sio.port(1);
        r.sio.port(2);
        QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
        r.sio.clearCalls();
        // Refused before anything is touched: no call reaches the serial layer, and the settings
        // still describe port 1 at 9600, code 12.
        QCOMPARE(r.comm.OpenComm(2, 19200, 1, 1), 2);
        QVERIFY(r.sio.calls().empty());
        QCOMPARE(r.comm.Settings().Port, 1);
        QCOMPARE(r.comm.Settings().BaudCode, 12);
        QVERIFY(r.timer->enabled());
    }

    void unsupportedRateReturns3WithoutOpening_data()
    {
        QTest::addColumn<int>("baud");
        QTest::newRow("43000") << 43000;
        QTest::newRow("56000") << 56000;
    }
    void unsupportedRateReturns3WithoutOpening()
    {
        QFETCH(int, baud);
        Rig r;
        // The port exists, so the 3 can only come from the rate. Port and code are stored all the
        // same, as the last two checks show.
        r.sio.port(4);
        QCOMPARE(r.comm.OpenComm(4, baud, 0, 0), 3);
        QVERIFY(r.sio.calls().empty());
        QVERIFY(!r.comm.PortOpen());
        QCOMPARE(r.comm.Settings().Port, 4);
        QCOMPARE(r.comm.Settings().BaudCode, -1);
    }

    void missingPortReturns1AndDisablesThePollTimer()
    {
        Rig r;
        r.sio.port(1);
        QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
        r.comm.CloseComm();
        QVERIFY(r.timer->enabled()); // keeps polling after a close
        r.sio.clearCalls();
        // Port 7 was never created. The failed open is still followed by a close, and the polling
        // left over from port 1 stops.
        QCOMPARE(r.comm.OpenComm(7, 9600, 0, 0), 1);
        const std::vector<SioCall> expected = { { "sio_open", { 7 } }, { "sio_close", { 7 } } };
        QCOMPARE(r.sio.calls(), expected);
        QVERIFY(!r.timer->enabled());
        QVERIFY(!r.comm.PortOpen());
    }

    void failedConfigurationClosesAndReturns1()
    {
        Rig r;
        // The open itself succeeds and setting the line fails, so the port must be closed again,
        // not left half configured.
        r.sio.port(1).failIoctl = -5;
        QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 1);
        QVERIFY(!r.sio.port(1).open);
        QVERIFY(!r.timer->enabled());
    }

    void sendSetsTheWriteTimeoutForTheWrite_data()
    {
        QTest::addColumn<int>("baud");
        // The expected values fit 512000 divided by the rate, rounded, but never under 512: 300
        // gives 1707 and 600 gives 853, while 1200 would give 427 and is raised to 512.
        QTest::addColumn<int>("during");
        QTest::newRow("9600") << 9600 << 512;
        QTest::newRow("1200") << 1200 << 512;
        QTest::newRow("600") << 600 << 853;
        QTest::newRow("300") << 300 << 1707;
        QTest::newRow("50") << 50 << 10240;
    }
    void sendSetsTheWriteTimeoutForTheWrite()
    {
        QFETCH(int, baud);
        QFETCH(int, during);
        Rig r;
        r.sio.port(1);
        r.comm.OpenComm(1, baud, 0, 0);
        Bytes seen;
        auto sub = r.comm.OnSend.subscribe([&](const Bytes& b) { seen = b; });
        const Bytes frame = { 1, 3, 0, 3, 0, 1, 0x74, 0x0A };
        r.comm.SendData(frame);
        QCOMPARE(r.sio.port(1).written, frame);
        // One entry means one write call. The long timeout holds just for that call; afterwards it
        // is back at 100.
        QCOMPARE(r.sio.port(1).writeTimeoutsDuringWrite, std::vector<std::uint32_t> { std::uint32_t(during) });
        QCOMPARE(r.sio.port(1).writeTimeout, 100u);
        QCOMPARE(seen, frame);
    }

    void zeroRateFromTheLineFallsBackToTheRateAskedFor()
    {
        Rig r;
        r.sio.port(1).reportedBaud = 0;
        r.comm.OpenComm(1, 300, 0, 0);
        // Unusable in two ways, 0 while opening and -1 while sending. The 1707 below is the value
        // for 300, the rate asked for.
        r.sio.port(1).reportedBaud = -1;
        r.comm.SendData(Bytes { 1, 2, 3 });
        QCOMPARE(r.sio.port(1).writeTimeoutsDuringWrite.back(), 1707u);
    }

    void oneReplyGivesOneOnCommAfterThreeTicks()
    {
        Rig r;
        r.sio.port(1);
        r.comm.OpenComm(1, 9600, 0, 0);
        r.clock.advance(20);
        r.sio.port(1).feed(reply); // read by the tick at 50
        r.clock.advance(1000);
        // Read at 50; at 100 and 150 the line has been quiet for 50 and 100 ms, which is not yet
        // enough; at 200 it has been 150.
        QCOMPARE(r.commAt, std::vector<std::int64_t> { 200 });
        QCOMPARE(r.comm.DataLen(), 7);
        QCOMPARE(r.comm.GetData(), reply);
        // Taking the data is what empties the accumulator; OnComm alone leaves the seven bytes in
        // place.
        QCOMPARE(r.comm.DataLen(), 0);
    }

    void splitReplyIsTimedFromItsSecondTick()
    {
        Rig r;
        r.sio.port(1);
        r.comm.OpenComm(1, 9600, 0, 0);
        r.clock.advance(20);
        r.sio.port(1).feed(Bytes(reply.begin(), reply.begin() + 3));
        r.clock.advance(50);
        // Arrives at 70 and is read at 100, which starts the quiet time anew: 100 + 150 = 250.
        r.sio.port(1).feed(Bytes(reply.begin() + 3, reply.end()));
        r.clock.advance(1000);
        QCOMPARE(r.commAt, std::vector<std::int64_t> { 250 });
        QCOMPARE(r.comm.GetData(), reply);
    }

    void twoBurstsGiveTwoOnCommAndPileUp()
    {
        Rig r;
        r.sio.port(1);
        r.comm.OpenComm(1, 9600, 0, 0);
        r.clock.advance(20);
        r.sio.port(1).feed(reply);
        r.clock.advance(300);
        // Fed at 320, read at 350 and reported at 500. Nobody took the first reply, so the new
        // bytes are added behind it.
        r.sio.port(1).feed(Bytes { 0xAA, 0xBB });
        r.clock.advance(1000);
        QCOMPARE(r.commAt, (std::vector<std::int64_t> { 200, 500 }));
        Bytes both = reply;
        both.insert(both.end(), { 0xAA, 0xBB });
        QCOMPARE(r.comm.GetData(), both);
    }

    void getDataWithNothingHeldGivesOneByte()
    {
        Rig r;
        // With nothing held the result is still one byte long: 0 at first, and later 0x01, the
        // first byte of the reply already taken. DataLen, not the size of the result, tells
        // whether there is data.
        QCOMPARE(r.comm.GetData(), Bytes { 0 });
        r.sio.port(1);
        r.comm.OpenComm(1, 9600, 0, 0);
        r.sio.port(1).feed(reply);
        r.clock.advance(300);
        r.comm.GetData();
        QCOMPARE(r.comm.GetData(), Bytes { 0x01 });
        QCOMPARE(r.comm.DataLen(), 0);
    }

    void closeRightAfterABurstStillRaisesOnComm()
    {
        Rig r;
        r.sio.port(1);
        r.comm.OpenComm(1, 9600, 0, 0);
        r.sio.port(1).feed(reply);
        r.clock.advance(60); // read at 50
        // Closing neither drops the bytes already read nor stops the polling, so the quiet gap
        // still runs out at 200.
        r.comm.CloseComm();
        r.clock.advance(500);
        QCOMPARE(r.commAt, std::vector<std::int64_t> { 200 });
        QCOMPARE(r.comm.GetData(), reply);
    }

    // Leaving out the ticks that would do nothing changes nothing that can be seen, to the
    // millisecond; a quiet line then takes no tick at all.
    void ticksLeftOutChangeNothingSeen_data()
    {
        QTest::addColumn<Timeline>("events");
        QTest::newRow("a quiet line") << Timeline {};
        QTest::newRow("one reply") << Timeline { { 20, 'b', 7 } };
        // 100 and 250 are multiples of the interval, so the bytes and a tick fall on the same
        // millisecond; both runs must settle that order alike.
        QTest::newRow("arriving on a grid point") << Timeline { { 100, 'b', 7 }, { 250, 'b', 3 } };
        // Both parts come before the tick at 50 and are read together; in the next row they fall
        // to the ticks at 50 and 100.
        QTest::newRow("split within one tick") << Timeline { { 13, 'b', 3 }, { 31, 'b', 4 } };
        QTest::newRow("split over two ticks") << Timeline { { 20, 'b', 3 }, { 70, 'b', 4 } };
        // The first part is read at 50. The second misses the tick at 150 by one millisecond, so
        // the tick at 200 finds new bytes just when the gap has run out.
        QTest::newRow("split just past the quiet gap") << Timeline { { 20, 'b', 3 }, { 151, 'b', 4 } };
        QTest::newRow("more than a tick reads") << Timeline { { 20, 'b', 3000 } };
        QTest::newRow("taken outside a tick")
            << Timeline { { 20, 'b', 7 }, { 30, 'r' }, { 1000, 'b', 2 }, { 1010, 'r' } };
        // The last event brings no bytes; it only makes the run go on until 3000 ms.
        QTest::newRow("a hang-up after a reply") << Timeline { { 20, 'b', 7 }, { 90, 'h' }, { 2000, 'b', 0 } };
        QTest::newRow("a hang-up on a quiet line") << Timeline { { 1234, 'h' } };
        // Closed 30 ms after the read at 50, so the quiet gap runs out on a closed port.
        QTest::newRow("closed within 100 ms of a burst") << Timeline { { 20, 'b', 7 }, { 80, 'c' } };
        // Five bytes arrive while the port is closed, and it opens again at 777, off the 50 ms
        // grid.
        QTest::newRow("closed, bytes, opened again")
            << Timeline { { 20, 'b', 7 }, { 500, 'c' }, { 600, 'b', 5 }, { 777, 'o' }, { 900, 'b', 2 } };
        for (unsigned seed = 1; seed <= 6; ++seed)
            QTest::newRow(qPrintable(QString("random bursts %1").arg(seed))) << randomBursts(seed);
    }
    void ticksLeftOutChangeNothingSeen()
    {
        QFETCH(Timeline, events);
        int ticking = 0, skipping = 0;
        const QStringList every = observed(events, false, ticking);
        const QStringList fewer = observed(events, true, skipping);
        QCOMPARE(fewer, every);
        // Equal logs would prove nothing if no tick had been left out, so fewer than half of the
        // ticks may be taken.
        QVERIFY2(skipping < ticking / 2, qPrintable(QString("%1 of %2 ticks taken").arg(skipping).arg(ticking)));
        if (events.empty())
            QCOMPARE(skipping, 0);
    }

    void idleTestHoldsAcrossTheCounterSignChangeAndWrap_data()
    {
        QTest::addColumn<qint64>("start");
        // The read at 50 falls 70 ms before the limit and the report at 200 after it. commAt
        // counts from the start of the rig, so 200 is expected in both rows.
        QTest::newRow("just below 2^31") << qint64(0x7FFFFFFF) - 120;
        QTest::newRow("just below 2^32") << qint64(0xFFFFFFFF) - 120;
    }
    void idleTestHoldsAcrossTheCounterSignChangeAndWrap()
    {
        QFETCH(qint64, start);
        Rig r(start);
        r.sio.port(1);
        r.comm.OpenComm(1, 9600, 0, 0);
        r.sio.port(1).feed(reply);
        r.clock.advance(1000);
        QCOMPARE(r.commAt, std::vector<std::int64_t> { 200 });
    }

    void floodBeyondTheAccumulatorKeepsWhatItHolds()
    {
        Rig r;
        r.sio.port(1);
        r.comm.OpenComm(1, 9600, 0, 0);
        Bytes flood(25000);
        // Seven is odd, so the byte values repeat only after 256 places and a small shift of the
        // data would show.
        for (std::size_t i = 0; i < flood.size(); ++i)
            flood[i] = static_cast<std::uint8_t>(i * 7);
        r.sio.port(1).feed(flood);
        r.clock.advance(2000);
        QCOMPARE(r.comm.DataLen(), cComm::RecvBufSize);
        // What does not fit is counted, not stored: the accumulator keeps the beginning of the
        // flood, as the comparison below shows.
        QCOMPARE(r.comm.BytesDropped(), std::uint64_t(25000 - cComm::RecvBufSize));
        const Bytes got = r.comm.GetData();
        QVERIFY(std::equal(got.begin(), got.end(), flood.begin()));
    }

    void portList_data()
    {
        QTest::addColumn<QList<int>>("present");
        QTest::addColumn<QList<int>>("busy");
        QTest::addColumn<QList<int>>("listed");
        QTest::newRow("none") << QList<int> {} << QList<int> {} << QList<int> {};
        QTest::newRow("COM1 and COM3") << QList<int> { 1, 3 } << QList<int> {} << QList<int> { 1, 3 };
        QTest::newRow("a busy port is left out")
            << QList<int> { 2, 5, 100 } << QList<int> { 5 } << QList<int> { 2, 100 };
    }
    void portList()
    {
        QFETCH(QList<int>, present);
        QFETCH(QList<int>, busy);
        QFETCH(QList<int>, listed);
        Rig r;
        for (int p : present)
            r.sio.port(p).busy = busy.contains(p);
        // Starts with the wrong size and contents, to show that the list is replaced and not added
        // to.
        std::vector<std::int32_t> list { 9, 9 };
        QCOMPARE(r.comm.GetComPortList(list), listed.size());
        QCOMPARE(list.size(), std::size_t(100));
        // The ports found come first, in ascending order; the rest of the 100 places hold 0.
        for (int i = 0; i < 100; ++i)
            QCOMPARE(list[std::size_t(i)], i < listed.size() ? listed[i] : 0);
        // Each number from 1 to 100 is tried by opening it, and a close follows even where the
        // open failed, so both counts are 100.
        QCOMPARE(int(r.sio.callsOf("sio_open").size()), 100);
        QCOMPARE(int(r.sio.callsOf("sio_close").size()), 100);
        QCOMPARE(r.sio.openCount(), 0);
    }

    void releaseClosesThePortAndStopsThePollTimer()
    {
        FakeClock clock;
        FakeSerial sio;
        auto timer = clock.createTimer();
        sio.port(1);
        {
            // The inner scope ends the port object while the clock, the serial layer and the timer
            // live on, so that its traces on them can be checked.
            cComm c(sio, clock);
            c.InitObject(*timer);
            c.OpenComm(1, 9600, 0, 0);
        }
        QVERIFY(!timer->enabled());
        QVERIFY(!sio.port(1).open);
        // A subscription left behind would make a later tick call into the destroyed object.
        QCOMPARE(timer->Tick.subscriberCount(), std::size_t(0));
    }
};

QTEST_APPLESS_MAIN(TstCComm)
#include "tst_ccomm.moc"
