// vt58ctl's logic on the fake clock and serial layer, with the simulator's request handler
// as the module: frames, reply matching, timeouts and retries, and each command's outcome.

#include "FakeClock.h"
#include "FakeSerial.h"
#include "Hex.h"

#include "Commands.h"
#include "Options.h"
#include "RequestHandler.h"
#include "Values.h"
#include "master/Frames.h"
#include "master/Link.h"

#include "codec/Module1.h"
#include "comm/Global.h"
#include "comm/TermiosSerial.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <sstream>

using namespace vt58;
using codec::Bytes;
using ctl::Link;

namespace {

using vt58::test::hex;

// Runs the command line tool's logic from argument list to exit code without hardware or real
// waiting. A Rig joins a virtual clock, a fake serial layer and the simulator's request handler:
// each frame written to COM1 is recorded, and its reply is scheduled on the clock. Waiting for
// input moves that clock on, so timeouts, retries and intervals come out as exact numbers. The
// tests then compare frames sent, send times, register contents, output and exit codes. Smaller
// table-driven slots check frames, reply matching, values and options directly.
QString hexOf(const Bytes& b)
{
    return QString::fromStdString(codec::GetHEXString(b));
}

// A fake serial layer whose wait for input lets the virtual clock run until bytes arrive.
class WaitingSerial : public test::FakeSerial {
public:
    // The clock is held by reference and must outlive this object.
    explicit WaitingSerial(test::FakeClock& clock)
        : m_clock(clock)
    {
    }
    // Moves virtual time forward until the port has input or timeoutMs has passed. Replies
    // scheduled on the clock are delivered during this wait, so no thread is needed.
    bool waitForInput(std::int32_t n, std::int32_t timeoutMs) override
    {
        return m_clock.advanceUntil([&] { return !port(n).input.empty(); }, timeoutMs);
    }

private:
    test::FakeClock& m_clock;
};

// The simulator's module behind COM1 with its reply after a turnaround and the reply's wire time.
struct Rig {
    // Installs the module as the write hook of COM1. The hook captures this, so a Rig must stay
    // where it was built and not be copied or moved.
    Rig()
    {
        sio.port(1).onWrite = [this](const Bytes& frame) {
            // Recorded before the drop check, so requests and sentAt also contain frames that get
            // no reply.
            requests.push_back(frame);
            sentAt.push_back(clock.now());
            // A dropped frame never reaches the handler, so the registers stay as they were, as if
            // the request had been lost on the way in.
            if (drop > 0) {
                --drop;
                return;
            }
            // A test's own respond function replaces the handler completely; it may still call the
            // handler itself. An empty result means silence.
            auto reply = respond ? respond(frame) : handler.handle(frame);
            if (!reply)
                return;
            if (corrupt > 0) {
                --corrupt;
                // Inverting the last byte spoils only the CRC; length, address and function still
                // look right.
                reply->back() ^= 0xFF;
            }
            // About one millisecond per character, as at 9600 baud with 10 bits each, plus one for
            // rounding up. A 7-byte reply takes 8 ms and so arrives 5 + 8 = 13 ms after the
            // request. The configured baud rate has no influence here.
            const auto wire = static_cast<std::int64_t>(reply->size()) + 1;
            // The reply is copied into the callback because the local one is gone by the time the
            // clock fires it.
            clock.after(turnaroundMs + wire, [this, r = *reply] { sio.port(1).feed(r); });
        };
    }

    // Parses the arguments and runs the command the way the program would, with a new Context each
    // time. Module, clock, recorded requests and output text carry over, so a second run in one
    // test continues from the first and its output is appended.
    int run(std::vector<std::string> args)
    {
        ctl::Options o;
        // parseOptions returns a text only on an error; it becomes a usage exit before any Context
        // exists.
        if (auto e = ctl::parseOptions(args, o)) {
            err << *e;
            return ctl::exitcode::Usage;
        }
        ctl::Context c(sio, clock, out, err);
        // Pauses advance the virtual clock, so they take no real time and events due in the
        // meantime still happen.
        c.pause = [this](int ms) {
            clock.advance(ms);
            return true;
        };
        // Timestamps become t+ and the virtual milliseconds, so whole rows of a log can be
        // compared exactly.
        c.now = [this] { return "t+" + std::to_string(clock.now()); };
        return ctl::run(o, c);
    }

    // The frames in the order sent, retries included, without their two CRC bytes. Every recorded
    // frame must have at least those two.
    QStringList requestTexts() const
    {
        QStringList l;
        for (const auto& r : requests)
            l << hexOf(Bytes(r.begin(), r.end() - 2));
        return l;
    }
    QString errText() const { return QString::fromStdString(err.str()); }
    QString outText() const { return QString::fromStdString(out.str()); }

    // The order of these members matters: sio takes a reference to clock, and handler takes bank
    // and behaviour, so each must be constructed before its user.
    test::FakeClock clock;
    WaitingSerial sio { clock };
    sim::RegisterBank bank;
    sim::Behaviour behaviour;
    sim::RequestHandler handler { bank, behaviour };
    // Left empty, requests go to the simulator's handler.
    std::function<std::optional<Bytes>(const Bytes&)> respond;
    std::vector<Bytes> requests;
    // Virtual time of each entry in requests, index for index.
    std::vector<std::int64_t> sentAt;
    // How many of the next requests to swallow; counts down to zero.
    int drop = 0;
    // How many of the next replies to spoil. Silence does not use one up.
    int corrupt = 0;
    int turnaroundMs = 5;
    std::ostringstream out;
    std::ostringstream err;
};

// Holds for exactly one line ended by a newline; an empty text fails, so it also proves that a
// message was printed.
bool oneLine(const QString& s)
{
    return s.endsWith('\n') && s.count('\n') == 1;
}

} // namespace

class TstCtl : public QObject {
    Q_OBJECT
private slots:
    void framesAsTheWindowSendsThem_data()
    {
        // Frames are stored as QByteArray because Bytes is not declared as a metatype in this
        // test.
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("expected");
        auto row = [](const char* name, const ctl::Request& r, const char* hexText) {
            QTest::newRow(name) << QByteArray(reinterpret_cast<const char*>(r.frame.data()), int(r.frame.size()))
                                << QString(hexText);
        };
        row("read baud", ctl::readRequest(1, 0x0003, 1), "01 03 00 03 00 01 74 0A");
        row("read baud at address 0", ctl::readRequest(0, 0x0003, 1), "00 03 00 03 00 01 75 DB");
        // The number of values selects the function: one register goes out as 06, two or more as
        // 10 hex with a register count and a byte count, as the row with both offsets shows.
        row("set baud 9600", ctl::writeRequest(1, 0x0003, std::vector<std::uint16_t> { 5 }), "01 06 00 03 00 05 B9 C9");
        row("set offset 1 to -1.5", ctl::writeRequest(1, 0x01F4, std::vector<std::uint16_t> { 0xFFF1 }),
            "01 06 01 F4 FF F1 49 B0");
        row("set both offsets", ctl::writeRequest(1, 0x01F4, std::vector<std::uint16_t> { 0xFFF1, 0x000F }),
            "01 10 01 F4 00 02 04 FF F1 00 0F D1 6B");
        // The builder does not check ranges: 300 becomes 01 2C here, though checkValue refuses any
        // address above 247.
        row("station address 300", ctl::writeRequest(1, 0x0001, std::vector<std::uint16_t> { 300 }),
            "01 06 00 01 01 2C D8 47");
        row("settings mode", ctl::writeRequest(1, 0x010A, std::vector<std::uint16_t> { 1 }), "01 06 01 0A 00 01 69 F4");
        row("probe", ctl::probeRequest(), "00 03 00 00 00 05 84 18");
    }
    void framesAsTheWindowSendsThem()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, expected);
        QCOMPARE(hexOf(Bytes(frame.begin(), frame.end())), expected);
    }

    void replyMatching_data()
    {
        QTest::addColumn<QString>("received");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("corrupt");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("frame");
        using M = ctl::Match;
        // Requests: a read of one register at address 1.
        QTest::newRow("the reply") << "01 03 02 00 05 78 47" << int(M::Reply) << false << false
                                   << "01 03 02 00 05 78 47";
        // The matcher must search the whole buffer, not just its start: the reply begins at the
        // third byte.
        QTest::newRow("after noise") << "FF 00 01 03 02 00 05 78 47" << int(M::Reply) << false << false
                                     << "01 03 02 00 05 78 47";
        // The echo starts with the right address and function too, but its third byte is 00 where
        // a reply to this read must have the byte count 2.
        QTest::newRow("after the adapter's echo") << "01 03 00 03 00 01 74 0A 01 03 02 00 05 78 47" << int(M::Reply)
                                                  << false << false << "01 03 02 00 05 78 47";
        QTest::newRow("another address") << "02 03 02 00 05 7D 87" << int(M::None) << false << false << "";
        // A byte count of 4 belongs to a read of two registers, so this cannot answer a request
        // for one.
        QTest::newRow("byte count of two registers")
            << "01 03 04 00 02 00 05 9B F0" << int(M::None) << false << false << "";
        // An exception carries the function with its top bit set, 03 becoming 83, then the code
        // and the CRC: always 5 bytes.
        QTest::newRow("exception") << "01 83 02 C0 F1" << int(M::Exception) << false << false << "01 83 02 C0 F1";
        // The last byte should be 47. A frame of the right shape with a bad CRC sets the corrupt
        // flag, which is kept apart from plain silence.
        QTest::newRow("wrong CRC") << "01 03 02 00 05 78 48" << int(M::None) << true << false << "";
        // Four of the seven bytes are there, so pending says that more may follow.
        QTest::newRow("half a reply") << "01 03 02 00" << int(M::None) << false << true << "";
    }
    void replyMatching()
    {
        QFETCH(QString, received);
        QFETCH(int, kind);
        QFETCH(bool, corrupt);
        QFETCH(bool, pending);
        QFETCH(QString, frame);
        const auto m = ctl::matchReply(ctl::readRequest(1, 0x0003, 1), hex(received.toLatin1().constData()));
        QCOMPARE(int(m.kind), kind);
        QCOMPARE(m.corrupt, corrupt);
        QCOMPARE(m.pending, pending);
        QCOMPARE(hexOf(m.frame), frame);
    }

    // Feeds 20000 generated lines to the matcher. Whatever it accepts must be well formed, and a
    // real reply placed in a line must not be missed.
    void anyBytesGiveOnlyWellFormedMatches()
    {
        // Random lines with the real reply hidden somewhere in some of them.
        std::uint32_t seed = 12345;
        // A linear congruential generator with a fixed seed, so a failure repeats exactly. The
        // result is taken from bit 16 upwards because the low bits of such generators repeat
        // quickly.
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return static_cast<std::uint8_t>(seed >> 16);
        };
        const auto req = ctl::readRequest(1, 0x0028, 2);
        Bytes reply = hex("01 03 04 00 FD 01 09");
        codec::appendCRC(reply);
        int found = 0;
        for (int round = 0; round < 20000; ++round) {
            // Lengths from 0 to 23, so the empty line is covered as well.
            Bytes line(next() % 24);
            // About a quarter of the bytes are forced to 01, the address asked for, so that many
            // lines contain something that begins like a reply.
            for (auto& b : line)
                b = next() % 4 == 0 ? 0x01 : next();
            // Every third round hides a reply, which makes 6667 of the 20000.
            const bool hidden = round % 3 == 0;
            // Adding 1 to the size allows insertion at the very end and avoids a division by zero
            // for an empty line.
            if (hidden)
                line.insert(
                    line.begin() + static_cast<std::ptrdiff_t>(next() % (line.size() + 1)), reply.begin(), reply.end());
            const auto m = ctl::matchReply(req, line);
            if (m.kind == ctl::Match::None) {
                // No match is right only if no reply was hidden.
                QVERIFY(!hidden);
                continue;
            }
            QVERIFY(codec::CheckCRC(m.frame, std::int16_t(m.frame.size())));
            QCOMPARE(m.frame[0], std::uint8_t(1));
            // Masking the top bit accepts both 03 and its exception form 83.
            QCOMPARE(m.frame[1] & 0x7F, 0x03);
            // Two registers make 3 + 4 + 2 = 9 bytes; an exception has 5.
            QCOMPARE(m.frame.size(), m.kind == ctl::Match::Reply ? std::size_t(9) : std::size_t(5));
            // Random bytes may happen to form another valid match, so a hidden reply is not
            // required to be the one found every time. That is why the limit below is 6000 and not
            // 6667.
            found += hidden && m.frame == reply;
        }
        QVERIFY(found > 6000);
    }

    // A single write is answered by an echo of the request, so the request frame itself counts as
    // its reply. The same frame for the neighbouring register has a valid CRC, address and
    // function, yet must be rejected.
    void writeReplyMustNameTheRegister()
    {
        const auto req = ctl::writeRequest(1, 0x0258, std::vector<std::uint16_t> { 1 });
        QCOMPARE(int(ctl::matchReply(req, req.frame).kind), int(ctl::Match::Reply));
        QCOMPARE(int(ctl::matchReply(req, ctl::writeRequest(1, 0x0259, std::vector<std::uint16_t> { 1 }).frame).kind),
            int(ctl::Match::None));
    }

    void defaultTimeoutFromWireTime_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("stop");
        QTest::addColumn<int>("reply");
        QTest::addColumn<int>("timeout");
        // (8 + reply) characters of 10, 11 or 12 bits, rounded up, + 50 ms turnaround + 200 ms.
        QTest::newRow("9600 8N1, one register") << 9600 << 0 << 1 << 7 << 16 + 250;
        // 8 + 9 = 17 characters of 10 bits are 170 bits, 17.7 ms at 9600 baud, rounded up to 18.
        QTest::newRow("9600 8N1, two registers") << 9600 << 0 << 1 << 9 << 18 + 250;
        // Parity 2 is even and adds a bit: 15 characters of 11 bits at 300 baud take 550 ms.
        QTest::newRow("300 8E1") << 300 << 2 << 1 << 7 << 550 + 250;
        QTest::newRow("300 8O2") << 300 << 1 << 2 << 7 << 600 + 250;
        QTest::newRow("115200 8N1") << 115200 << 0 << 1 << 7 << 2 + 250;
    }
    void defaultTimeoutFromWireTime()
    {
        QFETCH(int, baud);
        QFETCH(int, parity);
        QFETCH(int, stop);
        QFETCH(int, reply);
        QFETCH(int, timeout);
        // The 8 is the length of the read request.
        QCOMPARE(ctl::defaultTimeoutMs(8, std::size_t(reply), { baud, parity, stop }), timeout);
    }

    // raw is the register value the text must turn into. Registers hold 0 to 65535, so -1 cannot
    // clash with a real value.
    void valuesChecked_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("raw"); // -1: refused
        QTest::newRow("address 1") << "address"
                                   << "1" << 1;
        QTest::newRow("address 247") << "address"
                                     << "247" << 247;
        QTest::newRow("address 0") << "address"
                                   << "0" << -1;
        QTest::newRow("address 248") << "address"
                                     << "248" << -1;
        QTest::newRow("address 1.5") << "address"
                                     << "1.5" << -1;
        // Rates are stored as a code, 5 for 9600 and 11 for 115200, not as the number itself.
        QTest::newRow("baud 9600") << "baud"
                                   << "9600" << 5;
        QTest::newRow("baud 115200") << "baud"
                                     << "115200" << 11;
        QTest::newRow("baud 43000 leaves the module unreachable") << "baud"
                                                                  << "43000" << -1;
        QTest::newRow("baud 56000 leaves the module unreachable") << "baud"
                                                                  << "56000" << -1;
        QTest::newRow("baud 14400") << "baud"
                                    << "14400" << -1;
        // Words are matched regardless of case.
        QTest::newRow("parity EVEN") << "parity"
                                     << "EVEN" << 2;
        QTest::newRow("parity mark") << "parity"
                                     << "mark" << -1;
        // The code is not the number of stop bits: 1.5 is stored as 1, while 2 is stored as 2.
        QTest::newRow("stop 1.5") << "stop"
                                  << "1.5" << 1;
        QTest::newRow("stop 2") << "stop"
                                << "2" << 2;
        QTest::newRow("stop 3") << "stop"
                                << "3" << -1;
        QTest::newRow("type j") << "ch1.type"
                                << "j" << 1;
        QTest::newRow("type N") << "ch2.type"
                                << "N" << 7;
        QTest::newRow("type X") << "ch2.type"
                                << "X" << -1;
        // Offsets are whole tenths from -128 to 127, so 12.7 and -12.8 are the outermost values,
        // and the rows for 12.8 and -12.9 each lie one step outside.
        QTest::newRow("offset 12.7") << "ch1.offset"
                                     << "12.7" << 127;
        QTest::newRow("offset -12.8") << "ch2.offset"
                                      << "-12.8" << 0xFF80;
        QTest::newRow("offset 12.8") << "ch1.offset"
                                     << "12.8" << -1;
        QTest::newRow("offset -12.9") << "ch1.offset"
                                      << "-12.9" << -1;
        // 0.25 is two and a half tenths; it is refused and not rounded.
        QTest::newRow("offset 0.25 finer than the module keeps") << "ch1.offset"
                                                                 << "0.25" << -1;
        // What counts is the value, not the number of decimals typed.
        QTest::newRow("offset 1.50 is tenths") << "ch1.offset"
                                               << "1.50" << 15;
        // 0.3 has no exact binary form, so the test for whole tenths must allow for that tiny
        // error and still give 3.
        QTest::newRow("offset 0.3 despite binary fractions") << "ch2.offset"
                                                             << "0.3" << 3;
        QTest::newRow("offset with a comma") << "ch1.offset"
                                             << "1,5" << -1;
        QTest::newRow("temperature is read only") << "ch1.temp"
                                                  << "20" << -1;
    }
    void valuesChecked()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(int, raw);
        std::string why;
        // The lookup result is dereferenced without a check, so every field name in the table must
        // exist.
        const auto v = ctl::checkValue(*device::fieldByName(field.toStdString()), text.toStdString(), why);
        QCOMPARE(v ? int(*v) : -1, raw);
        // A reason is given exactly when the value is refused.
        QCOMPARE(why.empty(), raw >= 0);
    }

    void valuesShown_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("raw");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("json");
        QTest::newRow("temperature") << "ch1.temp" << 253 << "25.3"
                                     << "25.3";
        QTest::newRow("whole temperature keeps its decimal") << "module.temp" << 310 << "31.0"
                                                             << "31.0";
        // 0xFFFB is -5 as a signed register, so -0.5.
        QTest::newRow("below zero") << "ch2.temp" << 0xFFFB << "-0.5"
                                    << "-0.5";
        // 0xF800, or -2048, marks an open sensor in a temperature register. JSON gets null, so a
        // reader never has to handle a word in place of a number.
        QTest::newRow("open thermocouple") << "ch2.temp" << 0xF800 << "open"
                                           << "null";
        // The same bits in an offset are an ordinary number, so the meaning depends on the field
        // and not on the raw value alone.
        QTest::newRow("offset -204.8 is no sensor error") << "ch1.offset" << 0xF800 << "-204.8"
                                                          << "-204.8";
        QTest::newRow("baud") << "baud" << 6 << "19200"
                              << "19200";
        QTest::newRow("stop 1.5") << "stop" << 1 << "1.5"
                                  << "1.5";
        QTest::newRow("parity") << "parity" << 1 << "odd"
                                << "\"odd\"";
        QTest::newRow("type") << "ch1.type" << 5 << "E"
                              << "\"E\"";
        // An unknown code is shown as it is, so a reading is never hidden or given a wrong letter.
        QTest::newRow("type code the list lacks") << "ch1.type" << 258 << "code 258"
                                                  << "\"code 258\"";
        QTest::newRow("id") << "id" << 0x3A7C << "14972"
                            << "14972";
    }
    void valuesShown()
    {
        QFETCH(QString, field);
        QFETCH(int, raw);
        QFETCH(QString, text);
        QFETCH(QString, json);
        const auto& f = *device::fieldByName(field.toStdString());
        QCOMPARE(QString::fromStdString(ctl::displayValue(f, std::uint16_t(raw))), text);
        QCOMPARE(QString::fromStdString(ctl::jsonValue(f, std::uint16_t(raw))), json);
    }

    // Each row is valid but for one mistake. The slot requires only that an error is reported, not
    // how it is worded.
    void badCommandLines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no command") << QStringList {};
        QTest::newRow("unknown command") << QStringList { "reed", "--port", "COM1" };
        QTest::newRow("unknown option") << QStringList { "read", "--port", "COM1", "--speed", "9600" };
        QTest::newRow("read without a port") << QStringList { "read" };
        // The PC side refuses 56000 as well, not only the value written to the module.
        QTest::newRow("rate the PC cannot run") << QStringList { "read", "--port", "COM1", "--baud", "56000" };
        QTest::newRow("parity") << QStringList { "read", "--port", "COM1", "--parity", "space" };
        QTest::newRow("stop 3") << QStringList { "read", "--port", "COM1", "--stop", "3" };
        QTest::newRow("address 248") << QStringList { "read", "--port", "COM1", "--address", "248" };
        QTest::newRow("format") << QStringList { "read", "--port", "COM1", "--format", "xml" };
        QTest::newRow("write with nothing") << QStringList { "write", "--port", "COM1" };
        QTest::newRow("save without a file") << QStringList { "save", "--port", "COM1" };
        // A scan without a port is a valid command that sweeps the ports, so it is the address
        // list that makes this row wrong.
        QTest::newRow("addresses without a port") << QStringList { "scan", "--addresses", "1-5" };
        QTest::newRow("addresses backwards") << QStringList { "scan", "--port", "COM1", "--addresses", "9-2" };
        QTest::newRow("address 0 in a scan") << QStringList { "scan", "--port", "COM1", "--addresses", "0-5" };
        QTest::newRow("count with read") << QStringList { "read", "--port", "COM1", "--count", "3" };
        QTest::newRow("report with write") << QStringList { "write", "id=1", "--port", "COM1", "--report", "r.csv" };
        // The option is last, so there is no argument left to be its value.
        QTest::newRow("value missing") << QStringList { "read", "--port" };
    }
    void badCommandLines()
    {
        QFETCH(QStringList, args);
        std::vector<std::string> a;
        for (const auto& s : args)
            a.push_back(s.toStdString());
        ctl::Options o;
        QVERIFY(ctl::parseOptions(a, o).has_value());
    }

    // parseOptions returns nothing on success, hence the negations. Each call gets a new Options,
    // so values from one form cannot hide a fault in another.
    void commandLineDefaultsAndForms()
    {
        ctl::Options o;
        QVERIFY(!ctl::parseOptions({ "read", "ch1.temp", "--port=COM2", "--stop", "1.5", "--format", "json" }, o));
        QCOMPARE(o.line.baud, 9600);
        QCOMPARE(o.line.parity, 0);
        QCOMPARE(o.line.stopBits, 2);
        QCOMPARE(o.address, 1);
        // Two retries after the first try make three attempts; a command passes in the default it
        // wants for when the option is absent.
        QCOMPARE(o.retriesOr(ctl::Options::DefaultRetries), 2);
        QCOMPARE(*o.port, std::string("COM2"));
        QCOMPARE(o.args, std::vector<std::string> { "ch1.temp" });
        ctl::Options s;
        QVERIFY(!ctl::parseOptions({ "scan", "--port", "COM1" }, s));
        // With no list given a scan covers 1 to 247.
        QCOMPARE(s.addresses.size(), std::size_t(247));
        // An address named twice is kept once, so no module is asked twice.
        QCOMPARE(*ctl::parseAddressList("1,5-7,5"), (std::vector<int> { 1, 5, 6, 7 }));
        ctl::Options shortForms;
        QVERIFY(!ctl::parseOptions(
            { "watch", "-p", "COM2", "-b", "19200", "-a", "5", "-f", "JSON", "-t", "300", "-i", "2", "-n", "3", "-v" },
            shortForms));
        QCOMPARE(*shortForms.port, std::string("COM2"));
        QCOMPARE(shortForms.line.baud, 19200);
        QCOMPARE(shortForms.address, 5);
        QCOMPARE(int(shortForms.format), int(ctl::Format::Json));
        QCOMPARE(shortForms.timeoutMs, 300);
        QCOMPARE(shortForms.intervalS, 2.0);
        QCOMPARE(shortForms.count, 3L);
        QVERIFY(shortForms.verbose);
        ctl::Options words;
        QVERIFY(!ctl::parseOptions({ "read", "-p", "COM1", "--parity", "EVEN", "--format", "Csv" }, words));
        QCOMPARE(words.line.parity, 2);
        QCOMPARE(int(words.format), int(ctl::Format::Csv));
    }

    void verboseTracesEveryFrame()
    {
        Rig r;
        r.drop = 1;
        QCOMPARE(r.run({ "read", "baud", "-p", "COM1", "-v" }), 0);
        const QStringList lines = r.errText().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        // The trace carries a time of day, not the t+ text that the rig supplies for logs.
        const QRegularExpression time("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ");
        for (const QString& line : lines)
            QVERIFY2(time.match(line).hasMatch(), qPrintable(line));
        // The dropped first attempt, its retry, and the reply.
        QVERIFY(lines[0].endsWith(" -> 01 03 00 03 00 01 74 0A"));
        QVERIFY(lines[1].endsWith(" -> 01 03 00 03 00 01 74 0A"));
        QVERIFY(lines[2].endsWith(" <- 01 03 02 00 05 78 47"));
        QCOMPARE(r.outText(), QString("baud         9600 bit/s\n"));
    }

    void readAllReadsNeighboursTogether()
    {
        Rig r;
        QCOMPARE(r.run({ "read", "--port", "COM1" }), 0);
        // Four blocks cover every field: 9 registers from 1, 9 from 0x21, then the two offsets and
        // the two types. Gaps inside a block are read too, which costs less than extra requests.
        QCOMPARE(r.requestTexts(),
            (QStringList { "01 03 00 01 00 09", "01 03 00 21 00 09", "01 03 01 F4 00 02", "01 03 02 58 00 02" }));
        QVERIFY(r.outText().contains("ch1.temp     25.3 °C\n"));
        QVERIFY(r.outText().contains("module.temp  31.0 °C\n"));
        QVERIFY(r.outText().contains("stop         1\n"));
        QVERIFY(r.outText().contains("id           14972\n"));
    }

    void readAsksNoMoreThanItShows()
    {
        Rig r;
        // Puts the open-sensor value into the second channel, so its reading must come out as
        // null.
        r.bank.channel[1] = sim::RegisterBank::OpenCircuit;
        QCOMPARE(r.run({ "read", "ch2.temp", "ch1.temp", "parity", "--port", "COM1", "--format", "json" }), 0);
        // Requests go in register order with neighbours joined: parity at 9 first, then both
        // temperatures from 0x28.
        QCOMPARE(r.requestTexts(), (QStringList { "01 03 00 09 00 01", "01 03 00 28 00 02" }));
        // The output keeps the order of the command line, whatever order the registers were read
        // in.
        QCOMPARE(r.outText(), QString("{\"ch2.temp\": null, \"ch1.temp\": 25.3, \"parity\": \"none\"}\n"));
    }

    void aModuleThatRefusesBlocksIsReadFieldByFieldForTheRun()
    {
        QTemporaryDir dir;
        const std::string profile = dir.filePath("p.ini").toStdString();
        std::ofstream(profile) << "[module]\nbaud=9600\nstop=1\nch1.type=J\n";
        Rig r;
        // A module with gaps in its map: registers between its fields are illegal addresses.
        r.respond = [&r](const Bytes& f) -> std::optional<Bytes> {
            // Refuses reads of more than two registers and passes all else on. Bytes 4 and 5 hold
            // the count, high byte first.
            if (f[1] == 0x03 && (f[4] << 8 | f[5]) > 2) {
                Bytes refused { f[0], 0x83, 0x02 };
                codec::appendCRC(refused);
                return refused;
            }
            return r.handler.handle(f);
        };
        QCOMPARE(r.run({ "apply", profile, "--port", "COM1" }), 0);
        QCOMPARE(r.bank.sensorType[0], 1);
        const QStringList sent = r.requestTexts();
        // The first attempt is still the large block; the tool can learn of the limit only from
        // the refusal.
        QCOMPARE(sent.front(), QString("01 03 00 01 00 09"));
        // Refused once, then the window's requests, also for the read-back after the writes.
        QCOMPARE(sent.count("01 03 00 01 00 09"), 1);
        QVERIFY(sent.contains("01 03 00 03 00 01") && sent.contains("01 03 00 21 00 01"));
        // Once before the writes and once in the read-back.
        QCOMPARE(sent.count("01 03 00 03 00 01"), 2);
    }

    // Checks that old input cannot pass for an answer and that requests keep their distance on the
    // line.
    void eachRequestWaitsForItsOwnReply()
    {
        Rig r;
        // A late reply to something earlier is still on the line when the read goes out.
        r.sio.port(1).feed(hex("01 03 02 00 07 F9 86"));
        // The late frame has the right address, function and byte count and would pass the matcher
        // with value 7. Getting 9600, code 5, shows that it was discarded before the request.
        QCOMPARE(r.run({ "read", "baud", "--port", "COM1" }), 0);
        QVERIFY(r.outText().contains("9600 bit/s"));
        // No request goes out before the one before it is answered, and the line has been
        // silent for 3.5 characters: the reply ends 5 + 8 ms after the request, then 4 ms.
        QCOMPARE(r.run({ "read", "address", "id", "--port", "COM1" }), 0);
        // One request comes from the first run and two from the second, so the gap to measure lies
        // between entries 1 and 2.
        QCOMPARE(r.sentAt.size(), std::size_t(3));
        QCOMPARE(r.sentAt[2] - r.sentAt[1], std::int64_t(r.turnaroundMs + 8 + 4));
    }

    // Reading one register at 9600 8N1 has a timeout of 16 + 250 = 266 ms. Waiting it out twice
    // per attempt puts the sends 2 x 266 = 532 ms apart.
    void silenceIsRetriedThenExitFour()
    {
        Rig r;
        // Far more than the attempts of one run, so the module stays silent throughout.
        r.drop = 100;
        QCOMPARE(r.run({ "read", "id", "--port", "COM1" }), ctl::exitcode::NoAnswer);
        QCOMPARE(r.requests.size(), std::size_t(3));
        // Each attempt waits its wire-time timeout from its own write, then a whole timeout of
        // silence, in which a late reply to the attempt before would show, and no longer.
        QCOMPARE(r.sentAt, (std::vector<std::int64_t> { 0, 532, 1064 }));
        QVERIFY(oneLine(r.errText()));
        QVERIFY(r.errText().contains("no answer"));
        QVERIFY(r.errText().contains("3 attempts"));
    }

    void aDroppedRequestIsAnsweredOnRetry()
    {
        Rig r;
        r.drop = 2;
        QCOMPARE(r.run({ "read", "id", "--port", "COM1", "--timeout", "50" }), 0);
        // With a timeout of 50 ms each failed attempt takes 50 + 50 ms, so the third goes out at
        // 200.
        QCOMPARE(r.sentAt, (std::vector<std::int64_t> { 0, 100, 200 }));
        // The drop counter is used up by now, so a single attempt is enough.
        QCOMPARE(r.run({ "read", "id", "--port", "COM1", "--retries", "0" }), 0);
        r.drop = 1;
        QCOMPARE(r.run({ "read", "id", "--port", "COM1", "--retries", "0" }), ctl::exitcode::NoAnswer);
    }

    void badCrcIsRetriedWithoutWaitingOutTheTimeout()
    {
        Rig r;
        r.corrupt = 1;
        QCOMPARE(r.run({ "read", "id", "--port", "COM1" }), 0);
        QCOMPARE(r.requests.size(), std::size_t(2));
        // The spoiled reply arrives at 13 ms. The retry follows soon after, well before the 266 ms
        // timeout would end.
        QVERIFY(r.sentAt[1] < 50);
        // One for each of the three attempts. The exit code is the same as for silence, but the
        // message must tell the two apart.
        r.corrupt = 3;
        QCOMPARE(r.run({ "read", "id", "--port", "COM1" }), ctl::exitcode::NoAnswer);
        QVERIFY(r.errText().contains("wrong CRC"));
    }

    void exceptionIsNamedAndNotRetried()
    {
        Rig r;
        r.behaviour.exception = 2;
        QCOMPARE(r.run({ "read", "ch1.type", "--port", "COM1" }), ctl::exitcode::Exception);
        // An exception is a proper answer from the module, so asking again would bring the same
        // one.
        QCOMPARE(r.requests.size(), std::size_t(1));
        QVERIFY(oneLine(r.errText()));
        QVERIFY(r.errText().contains("illegal data address"));
        QVERIFY(r.outText().isEmpty());
    }

    void portThatDoesNotOpen()
    {
        Rig r;
        QCOMPARE(r.run({ "read", "--port", "COM7" }), ctl::exitcode::PortFailed);
        QVERIFY(oneLine(r.errText()));
        // The port exists but is held by another program; the exit code is the same as for a port
        // that is not there.
        r.sio.port(1).busy = true;
        QCOMPARE(r.run({ "read", "--port", "COM1" }), ctl::exitcode::PortFailed);
    }

    // All assignments are checked before the port is opened, so a mistake in one cannot leave the
    // module half changed.
    void writeChecksEveryValueBeforeSending_data()
    {
        QTest::addColumn<QStringList>("assignments");
        // An empty text is contained in every message, so only rows that fill this column check
        // the wording.
        QTest::addColumn<QString>("why");
        QTest::newRow("one bad offset among good ones") << QStringList { "ch1.type=J", "ch1.offset=13" } << "";
        QTest::newRow("unknown field") << QStringList { "ch3.type=J" } << "";
        QTest::newRow("read-only field") << QStringList { "id=7" } << "";
        QTest::newRow("given twice") << QStringList { "ch1.type=J", "ch1.type=K" } << "";
        QTest::newRow("no value") << QStringList { "ch1.type" } << "";
        QTest::newRow("baud the PC cannot follow") << QStringList { "baud=56000" } << "";
        // -0.05 lies midway between two tenths, so both neighbours are named.
        QTest::newRow("offset finer than tenths, nearest named")
            << QStringList { "ch1.offset=-0.05" } << "the nearest values it holds are -0.1 and 0.0";
    }
    void writeChecksEveryValueBeforeSending()
    {
        QFETCH(QStringList, assignments);
        QFETCH(QString, why);
        Rig r;
        std::vector<std::string> args = { "write", "--port", "COM1" };
        for (const auto& a : assignments)
            args.push_back(a.toStdString());
        QCOMPARE(r.run(args), ctl::exitcode::Usage);
        // The fake layer logs its calls; no sio_open proves that the line was not touched at all.
        QVERIFY(r.sio.callsOf("sio_open").empty());
        QVERIFY(oneLine(r.errText()));
        QVERIFY(r.errText().contains("nothing was sent"));
        QVERIFY2(r.errText().contains(why), qPrintable(r.errText()));
    }

    void writeSendsPairsTogetherAndReadsBack()
    {
        Rig r;
        QCOMPARE(
            r.run({ "write", "ch2.type=E", "ch1.type=J", "ch1.offset=-1.5", "--port", "COM1", "--settings-mode" }), 0);
        // The mode switch goes first. The two types are joined into one write in register order, J
        // as 1 and E as 5, although ch2 was given first. The single offset goes out as function
        // 06. Then only the written registers are read back, again lowest first.
        QCOMPARE(r.requestTexts(),
            (QStringList { "01 06 01 0A 00 01", "01 10 02 58 00 02 04 00 01 00 05", "01 06 01 F4 FF F1",
                "01 03 01 F4 00 01", "01 03 02 58 00 02" }));
        QCOMPARE(r.bank.sensorType[0], 1);
        // The register 0xFFF1 must be stored as signed -15, not 65521.
        QCOMPARE(r.bank.offset[0], std::int16_t(-15));
        QVERIFY(r.bank.settingsMode);
        QVERIFY(r.outText().contains("verified"));
    }

    void readBackThatDiffersExitsSix()
    {
        Rig r;
        // The module acknowledges writes without storing them, so only the read-back can reveal
        // the failure.
        r.behaviour.ignoreWrites = true;
        QCOMPARE(r.run({ "write", "ch1.type=J", "--port", "COM1" }), ctl::exitcode::Mismatch);
        QVERIFY(oneLine(r.errText()));
        // The type stays at its initial code 0, which is K.
        QVERIFY(r.errText().contains("ch1.type wrote J, reads K"));
        QVERIFY(r.outText().contains("DIFFERS"));
    }

    void lineChangeIsReadBackAtTheNewSettings()
    {
        Rig r;
        // The address is changed first, so the baud rate write already goes to address 9. One read
        // of registers 1 to 3 then checks both.
        QCOMPARE(r.run({ "write", "address=9", "baud=19200", "--port", "COM1" }), 0);
        // The module answers each at the old settings; the read-back goes to the new address.
        QCOMPARE(r.requestTexts(), (QStringList { "01 06 00 01 00 09", "09 06 00 03 00 06", "09 03 00 01 00 03" }));
        // The fake line answers at any rate, so the switch of the PC's port has to be checked here
        // and not by the reply.
        QCOMPARE(r.sio.port(1).baudCode, std::int32_t(comm::BaudToCode(19200)));
        // The user is told which options will reach the module from now on.
        QVERIFY(r.errText().contains("--address 9 --baud 19200"));
    }

    void lostReplyToALineChangeIsFoundAtTheNewSettings()
    {
        Rig r;
        // The module takes the address but its reply is lost.
        r.respond = [&r](const Bytes& f) -> std::optional<Bytes> {
            // The handler runs before the reply is withheld, so the change takes effect although
            // the tool sees only silence.
            auto reply = r.handler.handle(f);
            if (f[1] == 0x06)
                return std::nullopt;
            return reply;
        };
        // With no retries, success can come only from looking for the module at its new address.
        QCOMPARE(r.run({ "write", "address=4", "--port", "COM1", "--retries", "0" }), 0);
        QVERIFY(r.errText().contains("was lost"));
        QCOMPARE(r.bank.line.address, 4);
    }

    void addressScanClassifiesAndFlagsDuplicateIds()
    {
        Rig r;
        r.respond = [](const Bytes& f) -> std::optional<Bytes> {
            Bytes reply;
            // Addresses 3 and 7 return the same ID, 0x1234 or 4660, and 5 refuses. 6 returns
            // directly with zeros in place of its CRC, skipping appendCRC below, and the rest stay
            // silent.
            if (f[0] == 3 || f[0] == 7)
                reply = { f[0], 0x03, 0x02, 0x12, 0x34 };
            else if (f[0] == 5)
                reply = { f[0], 0x83, 0x02 };
            else if (f[0] == 6)
                return Bytes { 6, 0x03, 0x02, 0x00, 0x01, 0x00, 0x00 };
            else
                return std::nullopt;
            codec::appendCRC(reply);
            return reply;
        };
        QCOMPARE(r.run({ "scan", "--port", "COM1", "--addresses", "1-8", "--format", "csv" }), 0);
        QCOMPARE(r.outText(),
            QString(
                "address,status,id,detail\n1,silent,,\n2,silent,,\n3,answered,4660,same ID as address 7\n4,silent,,\n"
                "5,exception,,illegal data address\n6,bad-crc,,two modules on one address answer at once?\n"
                "7,answered,4660,same ID as address 3\n8,silent,,\n"));
        // One request per address, and three more at the one whose reply had a bad CRC.
        QCOMPARE(r.requests.size(), std::size_t(11));
        QVERIFY(r.errText().contains("report one hardware ID"));
    }

    void sweepReportsEachPortAndRateThatAnswered()
    {
        Rig r;
        // COM4 has no module attached, so whatever is sent there stays unanswered and the port
        // must not be listed.
        r.sio.port(4);
        // The probe goes to address 0, so the module's own address has to come from the registers
        // in its reply.
        r.bank.line.address = 12;
        QCOMPARE(r.run({ "scan", "--format", "json" }), 0);
        // The fake layer ignores the rate, so the module answers at every one of them.
        const QString out = r.outText();
        // One entry for each of the ten rates tried, since the module answers at all of them.
        QCOMPARE(out.count("\"port\": \"COM1\""), 10);
        QVERIFY(out.contains("{\"port\": \"COM1\", \"device\": \"\", \"baud\": 300, \"address\": 12}"));
        QVERIFY(!out.contains("56000"));
        QVERIFY(!out.contains("COM4"));
        QCOMPARE(r.requestTexts().count("00 03 00 00 00 05"), 10);
    }

    void sweepWithNoPortExitsThree()
    {
        Rig r;
        r.sio.port(1).exists = false;
        QCOMPARE(r.run({ "scan" }), ctl::exitcode::PortFailed);
    }

    void profileSavedThenAppliedWithAReport()
    {
        QTemporaryDir dir;
        const std::string profile = dir.filePath("line7.ini").toStdString();
        const std::string report = dir.filePath("shift.csv").toStdString();
        Rig r;
        // Code 3 is S, and -4 tenths is -0.4; both return as text in the saved profile.
        r.bank.sensorType[1] = 3;
        r.bank.offset[0] = -4;
        QCOMPARE(r.run({ "save", profile, "--port", "COM1" }), 0);
        std::ifstream in(profile);
        std::stringstream text;
        text << in.rdbuf();
        // Looks for the section as one block, which fixes the order of its keys but allows other
        // text around it.
        QVERIFY(text.str().find("[module]\naddress=1\nbaud=9600\nparity=none\nstop=1\nch1.type=K\nch2.type=S\n"
                                "ch1.offset=-0.4\nch2.offset=0.0\n")
            != std::string::npos);

        // A second module in its initial state, so the values found in it afterwards can come only
        // from the profile.
        Rig fresh;
        QCOMPARE(fresh.run({ "apply", profile, "--port", "COM1", "--report", report }), 0);
        QCOMPARE(fresh.bank.sensorType[1], 3);
        QCOMPARE(fresh.bank.offset[0], std::int16_t(-4));
        // Now the module ignores writes and its type is set back to K, so the second apply has a
        // difference it cannot remove.
        fresh.behaviour.ignoreWrites = true;
        fresh.bank.sensorType[1] = 0;
        QCOMPARE(fresh.run({ "apply", profile, "--port", "COM1", "--report", report }), ctl::exitcode::Mismatch);
        std::ifstream rep(report);
        std::vector<std::string> rows;
        for (std::string line; std::getline(rep, line);)
            rows.push_back(line);
        // One header and one row per run: the second run adds to the file and does not repeat the
        // header.
        QCOMPARE(rows.size(), std::size_t(3));
        QCOMPARE(QString::fromStdString(rows[0]),
            QString("time,port,id,address.old,address.new,baud.old,baud.new,parity.old,parity.new,stop.old,stop.new,"
                    "ch1.type.old,ch1.type.new,ch2.type.old,ch2.type.new,ch1.offset.old,ch1.offset.new,"
                    "ch2.offset.old,ch2.offset.new,result,reason"));
        // Old and new values alternate. Type 2 goes from K to S and offset 1 from 0.0 to -0.4.
        QVERIFY(QString::fromStdString(rows[1]).contains(
            ",14972,1,1,9600,9600,none,none,1,1,K,K,K,S,0.0,-0.4,0.0,0.0,pass,"));
        // The new columns show what was read back, not what was sent: type 2 is still K. Offset 1
        // was already -0.4 from the first apply.
        QVERIFY(QString::fromStdString(rows[2]).contains(",K,K,K,K,-0.4,-0.4,0.0,0.0,fail,"));
        QVERIFY(QString::fromStdString(rows[2]).contains("ch2.type wrote S"));
    }

    void reportCellsAreSafeToOpenInASpreadsheet()
    {
        QTemporaryDir dir;
        const std::string profile = dir.filePath("p.ini").toStdString();
        const std::string report = dir.filePath("r.csv").toStdString();
        std::ofstream(profile) << "[module]\nch1.offset=-0.4\n";
        Rig r;
        // A port name that a spreadsheet would run as a formula; it does not open.
        QVERIFY(r.run({ "apply", profile, "--port", "=HYPERLINK(\"http://x\")", "--report", report }) != 0);
        QCOMPARE(r.run({ "apply", profile, "--port", "COM1", "--report", report }), 0);
        std::ifstream rep(report);
        std::vector<std::string> rows;
        for (std::string line; std::getline(rep, line);)
            rows.push_back(line);
        // The run whose port did not open has its row as well, so failures are not lost from the
        // report.
        QCOMPARE(rows.size(), std::size_t(3));
        // The leading apostrophe makes a spreadsheet take the cell as text. The cell is quoted for
        // CSV, with the quotes inside it doubled.
        QVERIFY2(QString::fromStdString(rows[1]).contains(",\"'=HYPERLINK(\"\"http://x\"\")\","), rows[1].c_str());
        // Negative temperatures stay numbers.
        QVERIFY2(QString::fromStdString(rows[2]).contains(",0.0,-0.4,"), rows[2].c_str());
    }

    // Several rows begin with a valid key, so a reader that applied lines as it went would already
    // have sent something.
    void profileWithABadLineIsRefusedWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown key") << "[module]\nch1.type=J\ncolour=red\n";
        QTest::newRow("read-only key") << "[module]\nid=5\n";
        QTest::newRow("bad value") << "[module]\nch1.type=J\nch1.offset=20\n";
        QTest::newRow("other section") << "[module]\nch1.type=J\n[extra]\nx=1\n";
        QTest::newRow("key outside the section") << "ch1.type=J\n";
        // A comment and no keys is also refused; otherwise the run would report success without
        // doing anything.
        QTest::newRow("empty") << "; nothing\n";
    }
    void profileWithABadLineIsRefusedWhole()
    {
        QFETCH(QString, text);
        QTemporaryDir dir;
        const std::string profile = dir.filePath("p.ini").toStdString();
        const std::string report = dir.filePath("r.csv").toStdString();
        std::ofstream(profile) << text.toStdString();
        Rig r;
        QCOMPARE(r.run({ "apply", profile, "--port", "COM1", "--report", report }), ctl::exitcode::Usage);
        QVERIFY(r.sio.callsOf("sio_open").empty());
        // A profile that is refused does not even create the report, since no module was involved.
        QVERIFY(!QFile::exists(QString::fromStdString(report)));
        QVERIFY(oneLine(r.errText()));
    }

    void applyToASilentModuleIsReportedAsAFail()
    {
        QTemporaryDir dir;
        const std::string profile = dir.filePath("p.ini").toStdString();
        const std::string report = dir.filePath("r.csv").toStdString();
        std::ofstream(profile) << "[module]\nch1.type=J\n";
        Rig r;
        // Enough to swallow every attempt of the run.
        r.drop = 100;
        QCOMPARE(r.run({ "apply", profile, "--port", "COM1", "--report", report }), ctl::exitcode::NoAnswer);
        std::ifstream rep(report);
        std::string header, row;
        // Skips the header, so that row holds the result of the run.
        std::getline(rep, header);
        std::getline(rep, row);
        QVERIFY(QString::fromStdString(row).contains(",fail,"));
        QVERIFY(QString::fromStdString(row).contains("no answer"));
    }

    void watchSamplesOnItsIntervalAndCountsLosses()
    {
        QTemporaryDir dir;
        const std::string csv = dir.filePath("log.csv").toStdString();
        Rig r;
        r.bank.channel[0] = sim::RegisterBank::OpenCircuit;
        std::vector<std::int64_t> samplesAt;
        r.respond = [&](const Bytes& f) -> std::optional<Bytes> {
            // The read of register 5 opens each sample, so its send time marks when the sample
            // began.
            if (f[3] == 0x05)
                samplesAt.push_back(r.clock.now());
            // The third sample's first read goes unanswered, retries included.
            if (samplesAt.size() == 3 && f[3] == 0x05)
                return std::nullopt;
            return r.handler.handle(f);
        };
        QCOMPARE(
            r.run({ "watch", "--port", "COM1", "--count", "4", "--interval", "2", "--csv", csv, "--retries", "0" }), 0);
        // The lost third sample does not shift the fourth: start times are multiples of the
        // interval, not counted from the end of the previous sample.
        QCOMPARE(samplesAt, (std::vector<std::int64_t> { 0, 2000, 4000, 6000 }));
        std::ifstream in(csv);
        std::vector<std::string> rows;
        for (std::string line; std::getline(in, line);)
            rows.push_back(line);
        // The header and four samples; the lost one has a row too.
        QCOMPARE(rows.size(), std::size_t(5));
        QCOMPARE(QString::fromStdString(rows[0]),
            QString("time,ch1.raw,ch1.temp,ch2.raw,ch2.temp,module.raw,module.temp,status,response_ms"));
        // The raw column keeps the signed register value beside the shown one, -2048 next to open.
        QVERIFY(QString::fromStdString(rows[1]).startsWith("t+0,-2048,open,265,26.5,310,31.0,ok,"));
        // No reading is made up for a lost sample: all six value cells stay empty.
        QCOMPARE(QString::fromStdString(rows[3]), QString("t+4000,,,,,,,no answer,0"));
        // A sample takes two reads, but the third stopped after its first was lost: 2 + 2 + 1 + 2
        // = 7 frames. One lost of 7 is 14.3 %.
        QVERIFY(r.errText().contains("4 samples; frames sent 7, answered 6, lost 1 (14.3 %)"));
    }

    void aLogThatCannotBeWrittenStopsBeforeSending()
    {
        QTemporaryDir dir;
        Rig r;
        // The log path is a directory, which cannot be opened as a file for writing.
        QCOMPARE(r.run({ "watch", "--port", "COM1", "--count", "1", "--csv", dir.path().toStdString() }),
            ctl::exitcode::FileError);
        QVERIFY(r.sio.callsOf("sio_open").empty());
        QVERIFY(oneLine(r.errText()));
    }

    void aLateSampleTakesTheNextSlotWithoutABurst()
    {
        Rig r;
        r.turnaroundMs = 1500; // each sample takes two replies of 1.5 s
        std::vector<std::int64_t> samplesAt;
        r.respond = [&](const Bytes& f) -> std::optional<Bytes> {
            if (f[3] == 0x05)
                samplesAt.push_back(r.clock.now());
            return r.handler.handle(f);
        };
        // The timeout must exceed the turnaround of 1.5 s, or the slow replies would count as
        // lost.
        QCOMPARE(r.run({ "watch", "--port", "COM1", "--count", "3", "--interval", "2", "--timeout", "2000" }), 0);
        // A sample lasts a little over 3 s, so the slot at 2000 is missed. The next one waits for
        // 4000 and does not start at once to catch up.
        QCOMPARE(samplesAt, (std::vector<std::int64_t> { 0, 4000, 8000 }));
    }

    void consoleIsRefusedBeforeAnythingOpens()
    {
        // The layer that runs the real program, with this test's own device as "the console".
        QTemporaryDir dir;
        // An ordinary file stands in for the device node, so no real terminal is needed.
        const std::string device = dir.filePath("ttyFAKE").toStdString();
        std::ofstream(device) << "";
        auto map = comm::PortMap::fromDirectory(dir.path().toStdString());
        // Marks that device as the console, which must be done before the layer below is built
        // from the map.
        map.setConsoleDevices({ device });
        comm::TermiosSerial sio(map, dir.path().toStdString());
        test::FakeClock clock;
        std::ostringstream out, err;
        ctl::Context c(sio, clock, out, err);
        // Gives the command the layer's own port map, so both judge the port by the same list.
        c.map = &sio.portMap();
        ctl::Options o;
        QVERIFY(!ctl::parseOptions({ "read", "--port", device }, o));
        QCOMPARE(ctl::run(o, c), ctl::exitcode::PortFailed);
        // The message must name the reason, as the exit code alone is shared with ports that are
        // missing or busy.
        QVERIFY(QString::fromStdString(err.str()).contains("system console"));
        QVERIFY(!sio.isOpen(comm::PortMap::LastPort));
    }
};

// Runs without an application object: time comes from the virtual clock, so no slot needs an event
// loop.
QTEST_APPLESS_MAIN(TstCtl)
#include "tst_ctl.moc"
