// vt58ctl's talk with the module on the fake clock and serial layer, the simulator's request
// handler as the module: frames, reply matching, wire-time timeouts, retries and the port.

#include "CtlRig.h"
#include "Hex.h"
#include "codec/Module1.h"
#include "comm/TermiosSerial.h"
#include "master/Frames.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

using namespace vt58;
using namespace vt58::test;
using codec::Bytes;

// Cases up to the default timeout call the codec and master functions directly. The later ones,
// but for the console case, run whole commands through Rig::run and judge them by exit code,
// output, the frames sent and when each was sent. Times are in milliseconds of the fake clock, so
// they compare exactly. Each test builds its own Rig, but requests and sentAt keep growing over
// successive runs on it, so a test with two runs must count the first one's frames too.
class TstCtlMaster : public QObject {
    Q_OBJECT
private slots:
    void framesAsTheWindowSendsThem_data();
    void framesAsTheWindowSendsThem();
    void replyMatching_data();
    void replyMatching();
    void anyBytesGiveOnlyWellFormedMatches();
    void writeReplyMustNameTheRegister();
    void defaultTimeoutFromWireTime_data();
    void defaultTimeoutFromWireTime();
    void eachRequestWaitsForItsOwnReply();
    void aFramedLineNeedsNoSilenceBetweenFrames();
    void silenceIsRetriedThenExitFour();
    void aDroppedRequestIsAnsweredOnRetry();
    void aModuleThatAnswersEveryRequestLateFailsInBoundedTime();
    void aLineThatNeverGoesQuietEndsAtTheTimeout();
    void badCrcIsRetriedWithoutWaitingOutTheTimeout();
    void exceptionIsNamedAndNotRetried();
    void portThatDoesNotOpen();
    void consoleIsRefusedBeforeAnythingOpens();
    void verboseTracesEveryFrame();
};

void TstCtlMaster::framesAsTheWindowSendsThem_data()
{
    // QtTest can hold a QByteArray in a column as it is; the test turns it back into Bytes.
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("expected");
    auto row = [](const char* name, const codec::Request& r, const char* hexText) {
        QTest::newRow(name) << QByteArray(reinterpret_cast<const char*>(r.frame.data()), int(r.frame.size()))
                            << QString(hexText);
    };
    row("read baud", codec::readRequest(1, 0x0003, 1), "01 03 00 03 00 01 74 0A");
    row("read baud at address 0", codec::readRequest(0, 0x0003, 1), "00 03 00 03 00 01 75 DB");
    row("set baud 9600", codec::writeRequest(1, 0x0003, std::vector<std::uint16_t> { 5 }), "01 06 00 03 00 05 B9 C9");
    // Offsets go out in tenths as two's complement: -1.5 is -15, and 65536 - 15 = 0xFFF1.
    row("set offset 1 to -1.5", codec::writeRequest(1, 0x01F4, std::vector<std::uint16_t> { 0xFFF1 }),
        "01 06 01 F4 FF F1 49 B0");
    // Two values change the function from 06 to 10 hex, which adds a register count (00 02) and a
    // byte count (04) before the data.
    row("set both offsets", codec::writeRequest(1, 0x01F4, std::vector<std::uint16_t> { 0xFFF1, 0x000F }),
        "01 10 01 F4 00 02 04 FF F1 00 0F D1 6B");
    // 300 is 0x012C, more than one byte holds, so the row fails if the value is cut to its low
    // byte or sent low byte first.
    row("station address 300", codec::writeRequest(1, 0x0001, std::vector<std::uint16_t> { 300 }),
        "01 06 00 01 01 2C D8 47");
    row("settings mode", codec::writeRequest(1, 0x010A, std::vector<std::uint16_t> { 1 }), "01 06 01 0A 00 01 69 F4");
    row("probe", master::probeRequest(), "00 03 00 00 00 05 84 18");
}

void TstCtlMaster::framesAsTheWindowSendsThem()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, expected);
    QCOMPARE(hexOf(Bytes(frame.begin(), frame.end())), expected);
}

void TstCtlMaster::replyMatching_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<int>("kind");
    // corrupt and pending qualify a result of None: corrupt means a frame came but failed its CRC,
    // pending that the bytes so far may be the start of a reply.
    QTest::addColumn<bool>("corrupt");
    QTest::addColumn<bool>("pending");
    QTest::addColumn<QString>("frame");
    using M = codec::Match;
    // Requests: a read of one register at address 1.
    QTest::newRow("the reply") << "01 03 02 00 05 78 47" << int(M::Reply) << false << false << "01 03 02 00 05 78 47";
    QTest::newRow("after noise") << "FF 00 01 03 02 00 05 78 47" << int(M::Reply) << false << false
                                 << "01 03 02 00 05 78 47";
    // The echo has the reply's address and function, but its third byte is 00 where a reply of one
    // register has the byte count 02. The search must get past it to the real reply.
    QTest::newRow("after the adapter's echo")
        << "01 03 00 03 00 01 74 0A 01 03 02 00 05 78 47" << int(M::Reply) << false << false << "01 03 02 00 05 78 47";
    QTest::newRow("another address") << "02 03 02 00 05 7D 87" << int(M::None) << false << false << "";
    // A whole frame for a different request: not the reply, and not reported as corrupt either.
    QTest::newRow("byte count of two registers")
        << "01 03 04 00 02 00 05 9B F0" << int(M::None) << false << false << "";
    // An exception sets the top bit of the function, 03 becoming 83, and carries one code byte, so
    // it is five bytes long whatever was asked.
    QTest::newRow("exception") << "01 83 02 C0 F1" << int(M::Exception) << false << false << "01 83 02 C0 F1";
    QTest::newRow("wrong CRC") << "01 03 02 00 05 78 48" << int(M::None) << true << false << "";
    QTest::newRow("half a reply") << "01 03 02 00" << int(M::None) << false << true << "";
}

void TstCtlMaster::replyMatching()
{
    QFETCH(QString, received);
    QFETCH(int, kind);
    QFETCH(bool, corrupt);
    QFETCH(bool, pending);
    QFETCH(QString, frame);
    const auto m = codec::matchReply(codec::readRequest(1, 0x0003, 1), hex(received.toLatin1().constData()));
    QCOMPARE(int(m.kind), kind);
    QCOMPARE(m.corrupt, corrupt);
    QCOMPARE(m.pending, pending);
    QCOMPARE(hexOf(m.frame), frame);
}

// Checks the matcher against 20000 generated lines: what it returns must be well formed, and a
// reply that is in the line must not be missed.
void TstCtlMaster::anyBytesGiveOnlyWellFormedMatches()
{
    // Random lines with the real reply hidden somewhere in some of them.
    std::uint32_t seed = 12345;
    // A fixed seed gives the same lines on each run, so a failure can be repeated. The result is
    // taken from bit 16 up because the low bits of such a generator repeat after short periods.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(seed >> 16);
    };
    const auto req = codec::readRequest(1, 0x0028, 2);
    Bytes reply = hex("01 03 04 00 FD 01 09");
    codec::appendCRC(reply);
    int found = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes line(next() % 24);
        // About one byte in four is forced to the request's address, so that many more false
        // starts get past the first comparison than plain random bytes would give.
        for (auto& b : line)
            b = next() % 4 == 0 ? 0x01 : next();
        const bool hidden = round % 3 == 0;
        // The modulus is size + 1, so the reply may also land before the first byte or after the
        // last, and an empty line works too.
        if (hidden)
            line.insert(
                line.begin() + static_cast<std::ptrdiff_t>(next() % (line.size() + 1)), reply.begin(), reply.end());
        const auto m = codec::matchReply(req, line);
        if (m.kind == codec::Match::None) {
            // Finding nothing is right only in rounds where no reply was put in.
            QVERIFY(!hidden);
            continue;
        }
        QVERIFY(codec::CheckCRC(m.frame, std::int16_t(m.frame.size())));
        QCOMPARE(m.frame[0], std::uint8_t(1));
        // The mask removes the exception bit, as random bytes may happen to form a valid
        // exception. Sizes follow from the request: 3 + 4 + 2 = 9 for two registers, 5 for an
        // exception.
        QCOMPARE(m.frame[1] & 0x7F, 0x03);
        QCOMPARE(m.frame.size(), m.kind == codec::Match::Reply ? std::size_t(9) : std::size_t(5));
        found += hidden && m.frame == reply;
    }
    // 6667 of the 20000 rounds hide a reply. The bound is lower because a chance match ahead of
    // the hidden frame may be returned instead.
    QVERIFY(found > 6000);
}

void TstCtlMaster::writeReplyMustNameTheRegister()
{
    const auto req = codec::writeRequest(1, 0x0258, std::vector<std::uint16_t> { 1 });
    // A single-register write is acknowledged by the same frame sent back, so the request serves
    // as its own reply. The next check differs only in the register, and has a valid CRC of its
    // own.
    QCOMPARE(int(codec::matchReply(req, req.frame).kind), int(codec::Match::Reply));
    QCOMPARE(int(codec::matchReply(req, codec::writeRequest(1, 0x0259, std::vector<std::uint16_t> { 1 }).frame).kind),
        int(codec::Match::None));
}

void TstCtlMaster::defaultTimeoutFromWireTime_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stop");
    QTest::addColumn<int>("reply");
    QTest::addColumn<int>("timeout");
    // (8 + reply) characters of 10, 11 or 12 bits, rounded up, + 50 ms turnaround + 200 ms.
    QTest::newRow("9600 8N1, one register") << 9600 << 0 << 1 << 7 << 16 + 250;
    // 17 characters of 10 bits are 170 bits, 17.7 ms at 9600 bit/s, rounded up to 18.
    QTest::newRow("9600 8N1, two registers") << 9600 << 0 << 1 << 9 << 18 + 250;
    // Parity 2 is even and adds an eleventh bit: 15 * 11 / 300 s is 550 ms. In the next row parity
    // 1 is odd, and the second stop bit makes it 12 bits and 600 ms.
    QTest::newRow("300 8E1") << 300 << 2 << 1 << 7 << 550 + 250;
    QTest::newRow("300 8O2") << 300 << 1 << 2 << 7 << 600 + 250;
    QTest::newRow("115200 8N1") << 115200 << 0 << 1 << 7 << 2 + 250;
}

void TstCtlMaster::defaultTimeoutFromWireTime()
{
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFETCH(int, stop);
    QFETCH(int, reply);
    QFETCH(int, timeout);
    QCOMPARE(master::defaultTimeoutMs(8, std::size_t(reply), { baud, parity, stop }), timeout);
}

void TstCtlMaster::eachRequestWaitsForItsOwnReply()
{
    Rig r;
    // A late reply to something earlier is still on the line when the read goes out.
    r.sio.port(1).feed(hex("01 03 02 00 07 F9 86"));
    // The stale frame has the right address, length and CRC, so matching cannot reject it; it has
    // to be discarded before the request goes out. Its value is 7 where the module answers 5, so
    // 9600 in the output shows which one was used.
    QCOMPARE(r.run({ "read", "baud", "--port", "COM1" }), 0);
    QVERIFY(r.outText().contains("9600 bit/s"));
    // No request goes out before the one before it is answered, and the line has been
    // silent for 3.5 characters: the reply ends 5 + 8 ms after the request, then 4 ms.
    QCOMPARE(r.run({ "read", "address", "id", "--port", "COM1" }), 0);
    // One frame is from the run above, so indexes 1 and 2 are this run's two reads.
    QCOMPARE(r.sentAt.size(), std::size_t(3));
    QCOMPARE(r.sentAt[2] - r.sentAt[1], std::int64_t(r.turnaroundMs + 8 + 4));
}

void TstCtlMaster::aFramedLineNeedsNoSilenceBetweenFrames()
{
    Rig r;
    // On a framed line the master need not wait for 3.5 silent characters: the first request goes
    // at 0 and the second after 5 + 8 = 13 ms, against 17 on a plain line.
    r.sio.framed = true;
    r.sio.port(1).feed(hex("01 03 02 00 07 F9 86"));
    QCOMPARE(r.run({ "read", "baud", "id", "--port", "COM1" }), 0);
    // What came before the first request is still dropped; each next one goes as the reply ends.
    QVERIFY(r.outText().contains("9600 bit/s"));
    QCOMPARE(r.sentAt.size(), std::size_t(2));
    QCOMPARE(r.sentAt[0], std::int64_t(0));
    QCOMPARE(r.sentAt[1] - r.sentAt[0], std::int64_t(r.turnaroundMs + 8));
}

void TstCtlMaster::silenceIsRetriedThenExitFour()
{
    Rig r;
    r.drop = 100;
    QCOMPARE(r.run({ "read", "id", "--port", "COM1" }), master::exitcode::NoAnswer);
    // Each attempt waits its wire-time timeout from its own write. After silence the reply may
    // still come, so the next ones are reads of a length of their own (registers from 0), which
    // a late reply cannot answer; unanswered, they stand for the retries.
    QCOMPARE(r.requestTexts(), (QStringList { "01 03 00 21 00 01", "01 03 00 00 00 02", "01 03 00 00 00 03" }));
    // The ID read waits 16 + 250 = 266 ms. The read of two registers has a longer reply and waits
    // 18 + 250 = 268, which ends at 534.
    QCOMPARE(r.sentAt, (std::vector<std::int64_t> { 0, 266, 534 }));
    QVERIFY(oneLine(r.errText()));
    QVERIFY(r.errText().contains("no answer"));
    QVERIFY(r.errText().contains("3 attempts"));
}

void TstCtlMaster::aDroppedRequestIsAnsweredOnRetry()
{
    Rig r;
    r.drop = 2;
    QCOMPARE(r.run({ "read", "id", "--port", "COM1", "--timeout", "50" }), 0);
    // The request, a resynchronising read also lost, one answered, and the request again.
    QCOMPARE(r.sentAt, (std::vector<std::int64_t> { 0, 50, 100, 121 }));
    QCOMPARE(r.requestTexts().last(), QString("01 03 00 21 00 01"));
    QCOMPARE(r.run({ "read", "id", "--port", "COM1", "--retries", "0" }), 0);
    r.drop = 1;
    QCOMPARE(r.run({ "read", "id", "--port", "COM1", "--retries", "0" }), master::exitcode::NoAnswer);
}

void TstCtlMaster::aModuleThatAnswersEveryRequestLateFailsInBoundedTime()
{
    Rig r;
    // Every reply lands 158 ms after its request, past the 100 ms timeout: each resynchronising
    // read hears the one before it answered, never its own.
    r.turnaroundMs = 150;
    QCOMPARE(r.run({ "read", "id", "--port", "COM1", "--timeout", "100" }), master::exitcode::NoAnswer);
    QVERIFY(r.outText().isEmpty());
    QVERIFY2(r.errText().contains("raise --timeout"), qPrintable(r.errText()));
    QVERIFY(oneLine(r.errText()));
    // Time on the fake clock, so this bounds the waiting a user would see, not how long the test
    // runs.
    QVERIFY2(r.clock.now() < 2000, qPrintable(QString::number(r.clock.now())));
}

void TstCtlMaster::aLineThatNeverGoesQuietEndsAtTheTimeout()
{
    Rig r;
    // The function schedules itself again each millisecond, so it needs a named std::function it
    // can refer to, and one that outlives the run. It stops after a minute so that the clock does
    // not keep getting new events.
    std::function<void()> noise = [&] {
        r.sio.port(1).feed({ 0x55 });
        if (r.clock.now() < 60000)
            r.clock.after(1, noise);
    };
    noise();
    QCOMPARE(
        r.run({ "read", "id", "--port", "COM1", "--timeout", "100", "--retries", "2" }), master::exitcode::NoAnswer);
    // A request needs about 4 ms of silence before it, and a byte comes every millisecond, so
    // nothing is ever sent.
    QVERIFY(r.requests.empty());
    // The wait for quiet ends the command after one timeout; the two retries do not multiply it to
    // 300 ms.
    QVERIFY2(r.clock.now() <= 102, qPrintable(QString::number(r.clock.now())));
    QVERIFY2(r.errText().contains(QRegularExpression("the line never went quiet \\(\\d+ bytes in 10\\d ms\\): another "
                                                     "master or noise on the line")),
        qPrintable(r.errText()));
}

void TstCtlMaster::badCrcIsRetriedWithoutWaitingOutTheTimeout()
{
    Rig r;
    r.corrupt = 1;
    QCOMPARE(r.run({ "read", "id", "--port", "COM1" }), 0);
    // A damaged reply is still a reply heard, so the request is repeated at once with no
    // resynchronising read between.
    QCOMPARE(r.requests.size(), std::size_t(2));
    QVERIFY(r.sentAt[1] < 50);
    // Three damaged replies use up the request and both default retries.
    r.corrupt = 3;
    QCOMPARE(r.run({ "read", "id", "--port", "COM1" }), master::exitcode::NoAnswer);
    QVERIFY(r.errText().contains("wrong CRC"));
}

void TstCtlMaster::exceptionIsNamedAndNotRetried()
{
    Rig r;
    r.behaviour.exception = 2;
    QCOMPARE(r.run({ "read", "ch1.type", "--port", "COM1" }), master::exitcode::Exception);
    // The module has answered, if only to refuse, so one frame settles it.
    QCOMPARE(r.requests.size(), std::size_t(1));
    QVERIFY(oneLine(r.errText()));
    QVERIFY(r.errText().contains("illegal data address"));
    QVERIFY(r.outText().isEmpty());
}

void TstCtlMaster::portThatDoesNotOpen()
{
    Rig r;
    QCOMPARE(r.run({ "read", "--port", "COM7" }), master::exitcode::PortFailed);
    QVERIFY(oneLine(r.errText()));
    r.sio.port(1).busy = true;
    QCOMPARE(r.run({ "read", "--port", "COM1" }), master::exitcode::PortFailed);
}

void TstCtlMaster::consoleIsRefusedBeforeAnythingOpens()
{
    // The layer that runs the real program, with this test's own device as "the console".
    QTemporaryDir dir;
    const std::string device = dir.filePath("ttyFAKE").toStdString();
    // An empty file is enough for the device path to exist.
    std::ofstream(device) << "";
    auto map = comm::PortMap::fromDirectory(dir.path().toStdString());
    map.setConsoleDevices({ device });
    comm::TermiosSerial sio(map, dir.path().toStdString());
    test::FakeClock clock;
    std::ostringstream out, err;
    ctl::Context c(sio, clock, out, err);
    // The command must look the port up in the same map the serial layer uses, as that one knows
    // which device is the console.
    c.map = &sio.portMap();
    ctl::Options o;
    // parseOptions returns something that tests false when the options are accepted.
    QVERIFY(!ctl::parseOptions({ "read", "--port", device }, o));
    QCOMPARE(ctl::run(o, c), master::exitcode::PortFailed);
    // A port that fails to open gives the same exit code, so the message is what shows the
    // refusal.
    QVERIFY(QString::fromStdString(err.str()).contains("system console"));
    QVERIFY(!sio.isOpen(comm::PortMap::LastPort));
}

void TstCtlMaster::verboseTracesEveryFrame()
{
    Rig r;
    r.drop = 1;
    QCOMPARE(r.run({ "read", "baud", "-p", "COM1", "-v" }), 0);
    QStringList lines = r.errText().split('\n', Qt::SkipEmptyParts);
    // One line for the options and five for frames. The first is taken off below, so the indexes
    // after that count frames only.
    QCOMPARE(lines.size(), 6);
    // First where the line options came from, then the frames.
    QCOMPARE(lines.takeFirst(),
        QString("vt58ctl: --port COM1 (command line), --baud 9600 (built in), --parity none (built in), --stop 1 "
                "(built in), --address 1 (built in)"));
    const QRegularExpression time("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ");
    for (const QString& line : lines)
        QVERIFY2(time.match(line).hasMatch(), qPrintable(line));
    // The dropped first attempt, the resynchronising read and its reply, the retry and its reply.
    QVERIFY(lines[0].endsWith(" -> 01 03 00 03 00 01 74 0A"));
    QVERIFY(lines[1].endsWith(" -> 01 03 00 00 00 02 C4 0B"));
    QVERIFY(lines[3].endsWith(" -> 01 03 00 03 00 01 74 0A"));
    QVERIFY(lines[4].endsWith(" <- 01 03 02 00 05 78 47"));
    // The trace goes to the error stream, so the output holds only the value and stays usable by a
    // script.
    QCOMPARE(r.outText(), QString("baud         9600 bit/s\n"));
}

QTEST_APPLESS_MAIN(TstCtlMaster)
#include "tst_ctl_master.moc"
