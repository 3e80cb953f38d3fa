// The simulated module's slave logic: request frames in, reply frames (or silence) out.

#include "Hex.h"
#include "RequestHandler.h"
#include "SimConfig.h"
#include "codec/Module1.h"

#include <QtTest>

#include <deque>

using namespace vt58::sim;
using vt58::codec::Bytes;

// Feeds request frames to RequestHandler and checks the reply bytes or their absence, then checks
// the command line that configures the simulated module. The frame tests build a RegisterBank and
// a Behaviour, give both to a handler and compare what handle() returns through show(). Writes are
// judged by a second request to the same handler, because only a later read shows what the
// registers hold. The option tests call parseArguments() and applySetting(), where an empty
// optional means success and a string is the error. Each data row starts from fresh objects, so
// rows do not depend on their order.
Q_DECLARE_METATYPE(Bytes)

namespace {
using vt58::test::framed;
using vt58::test::hex;
// Gives a missing reply a text of its own, so silence can be compared like a frame and cannot be
// mistaken for a reply of zero bytes. A failed comparison then prints hex digits instead of raw
// bytes.
QByteArray show(const std::optional<Bytes>& b)
{
    return b ? QByteArray::fromStdString(vt58::codec::GetHEXString(*b)) : QByteArray("(silence)");
}
} // namespace

// Qt Test runs each private slot as a test. A slot named with the suffix _data is not a test
// itself: it fills the table, and the slot without the suffix runs once per row.
class TstSimHandler : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a request with the reply expected from a module in its default state, and R()
    // stands for silence. Strings given to hex() spell out the CRC, while those given to framed()
    // leave it out of the text.
    void answers_data()
    {
        QTest::addColumn<Bytes>("request");
        QTest::addColumn<std::optional<Bytes>>("reply");
        using R = std::optional<Bytes>;
        // Frames with CRCs taken from the tool's own documented exchanges.
        QTest::newRow("baud rate read at 1") << hex("01 03 00 03 00 01 74 0A") << R(hex("01 03 02 00 05 78 47"));
        // Temperatures travel as signed tenths of a degree: 0x00FD is 253, the default 25.3 of
        // channel 1.
        QTest::newRow("channel 1 read at 1") << framed("01 03 00 28 00 01") << R(hex("01 03 02 00 FD 79 C5"));
        // Station 0 is answered here, not treated as a silent broadcast, and the reply carries
        // address 0 instead of the module's own address 1.
        QTest::newRow("baud rate read at 0 answered at 0")
            << hex("00 03 00 03 00 01 75 DB") << R(framed("00 03 02 00 05"));
        // Five registers make 0x0A = 10 data bytes. Register 1 holds the station address 1 and
        // register 3 the baud code 5, which stands for 9600 bit/s.
        QTest::newRow("probe: five registers from 0 at station 0")
            << hex("00 03 00 00 00 05 84 18") << R(framed("00 03 0A 00 00 00 01 00 00 00 05 00 00"));
        QTest::newRow("both channels") << framed("01 03 00 28 00 02") << R(framed("01 03 04 00 FD 01 09"));
        // Registers 5 to 9 in one read: 0x0136 is 310, so 31.0 degrees, and the other four are 0
        // by default, stop bits (8) and parity (9) among them.
        QTest::newRow("module temperature to parity")
            << framed("01 03 00 05 00 05") << R(framed("01 03 0A 01 36 00 00 00 00 00 00 00 00"));
        QTest::newRow("hardware id") << framed("01 03 00 21 00 01") << R(framed("01 03 02 3A 7C"));
        QTest::newRow("last of the low block") << framed("01 03 00 2F 00 01") << R(framed("01 03 02 00 00"));
        QTest::newRow("settings-mode register reads its state")
            << framed("01 03 01 0A 00 01") << R(framed("01 03 02 00 00"));
        QTest::newRow("set baud 9600 echoed") << hex("01 06 00 03 00 05 B9 C9") << R(hex("01 06 00 03 00 05 B9 C9"));
        QTest::newRow("enter settings echoed") << hex("01 06 01 0A 00 01 69 F4") << R(hex("01 06 01 0A 00 01 69 F4"));
        // The acknowledgement of function 0x10 repeats only the start register and the count, not
        // the data. The values sent are 0xFFF1 = -15 and 0x000F = 15, so -1.5 and +1.5 degrees.
        QTest::newRow("set both offsets acknowledged")
            << hex("01 10 01 F4 00 02 04 FF F1 00 0F D1 6B") << R(framed("01 10 01 F4 00 02"));
        // A refusal sets the top bit of the function code, 0x06 becoming 0x86, and adds an
        // exception code. Code 03 is for a bad value: 0x012C is 300, beyond the highest station
        // address, 247.
        QTest::newRow("set station 300 refused") << hex("01 06 00 01 01 2C D8 47") << R(framed("01 86 03"));
        QTest::newRow("sensor type FF refused") << hex("01 06 02 58 00 FF 49 E1") << R(framed("01 86 03"));
        QTest::newRow("type 8 refused") << framed("01 06 02 59 00 08") << R(framed("01 86 03"));
        QTest::newRow("baud code 12 refused") << framed("01 06 00 03 00 0C") << R(framed("01 86 03"));
        QTest::newRow("stop code 3 refused") << framed("01 06 00 08 00 03") << R(framed("01 86 03"));
        QTest::newRow("settings mode 2 refused") << framed("01 06 01 0A 00 02") << R(framed("01 86 03"));
        QTest::newRow("unknown register") << framed("01 03 00 30 00 01") << R(framed("01 83 02"));
        // Registers 0x2E and 0x2F exist but 0x30 does not, so the whole read is refused. No
        // shortened reply is sent for the part that exists.
        QTest::newRow("read running past the low block") << framed("01 03 00 2E 00 03") << R(framed("01 83 02"));
        // The second register would be 0x10000, which becomes 0 in 16-bit arithmetic. The end of
        // the span has to be worked out in a wider type, or register 0 would look like part of the
        // request.
        QTest::newRow("read past register FFFF") << framed("01 03 FF FF 00 02") << R(framed("01 83 02"));
        QTest::newRow("read of 0 registers") << framed("01 03 00 28 00 00") << R(framed("01 83 03"));
        // 0x7E is 126, one more than the 125 registers a Modbus read may ask for. The span also
        // runs past the low block, so the expected 03 instead of 02 fixes the order: count first,
        // then addresses.
        QTest::newRow("read of 126 registers") << framed("01 03 00 00 00 7E") << R(framed("01 83 03"));
        QTest::newRow("write to a reading") << framed("01 06 00 28 00 01") << R(framed("01 86 02"));
        QTest::newRow("write to a named-less register") << framed("01 06 00 00 00 01") << R(framed("01 86 02"));
        // The span covers 0x0259, a sensor type that can be written, and 0x025A, which cannot. One
        // such register is enough to refuse the request with 02.
        QTest::newRow("write multiple over a reading")
            << framed("01 10 02 59 00 02 04 00 01 00 01") << R(framed("01 90 02"));
        // Two registers need a byte count of 4. The count of 2 agrees with the data that follows
        // but not with the register count, so the answer is 03.
        QTest::newRow("write multiple with a wrong byte count")
            << framed("01 10 02 58 00 02 02 00 01") << R(framed("01 90 03"));
        QTest::newRow("unknown function") << framed("01 04 00 28 00 01") << R(framed("01 84 01"));
        // The function code already has its top bit set. Setting it again leaves 0x83, whereas
        // adding 0x80 would overflow the byte to 0x03.
        QTest::newRow("exception-shaped request") << framed("01 83 02") << R(framed("01 83 01"));
        // The CRC covers the extra byte and is correct, so the frame counts as received and gets
        // an exception. Only frames that fail the CRC or address check, or are too short, meet
        // with silence.
        QTest::newRow("read with a byte too many") << framed("01 03 00 28 00 01 00") << R(framed("01 83 03"));
        QTest::newRow("other station") << framed("02 03 00 28 00 01") << R();
        QTest::newRow("station 255") << framed("FF 03 00 28 00 01") << R();
        QTest::newRow("wrong CRC") << hex("01 03 00 03 00 01 74 0B") << R();
        // The CRC is sent low byte first, so the same two bytes in the other order are a wrong
        // CRC.
        QTest::newRow("CRC bytes swapped") << hex("01 03 00 03 00 01 0A 74") << R();
        // Station, function and two CRC bytes make 4 the shortest possible frame. The length has
        // to be tested before the CRC bytes are picked out, for this row and for the empty one
        // below.
        QTest::newRow("three bytes") << hex("01 03 00") << R();
        QTest::newRow("nothing") << Bytes {} << R();
    }
    void answers()
    {
        QFETCH(Bytes, request);
        QFETCH(std::optional<Bytes>, reply);
        RegisterBank bank;
        Behaviour behaviour;
        RequestHandler handler(bank, behaviour);
        QCOMPARE(show(handler.handle(request)), show(reply));
    }

    // Each row is a write, a read that follows it, and the reply expected to the read. The reply
    // to the write itself is not part of the table.
    void writesReachTheRegisters_data()
    {
        QTest::addColumn<Bytes>("write");
        QTest::addColumn<Bytes>("read");
        QTest::addColumn<Bytes>("reply");
        // The new address 0x2C = 44 holds from the next request on, so the read has to be sent to
        // station 44 and is answered from there.
        QTest::newRow("station address") << framed("01 06 00 01 00 2C") << framed("2C 03 00 01 00 01")
                                         << framed("2C 03 02 00 2C");
        // The offset is added when the channel is read: 253 - 15 = 238 = 0x00EE, so 25.3 becomes
        // 23.8 degrees.
        QTest::newRow("offset -1.5 moves channel 1")
            << hex("01 06 01 F4 FF F1 49 B0") << framed("01 03 00 28 00 01") << framed("01 03 02 00 EE");
        // Channel 1 reads 253 - 15 = 238 = 0x00EE and channel 2 reads 265 + 15 = 280 = 0x0118.
        QTest::newRow("both offsets move both channels")
            << hex("01 10 01 F4 00 02 04 FF F1 00 0F D1 6B") << framed("01 03 00 28 00 02")
            << framed("01 03 04 00 EE 01 18");
        QTest::newRow("types by 0x10") << framed("01 10 02 58 00 02 04 00 02 00 05") << framed("01 03 02 58 00 02")
                                       << hex("01 03 04 00 02 00 05 9B F0");
        QTest::newRow("written at station 0")
            << framed("00 06 00 09 00 02") << framed("01 03 00 08 00 02") << framed("01 03 04 00 00 00 02");
        QTest::newRow("settings mode") << hex("01 06 01 0A 00 01 69 F4") << framed("01 03 01 0A 00 01")
                                       << framed("01 03 02 00 01");
        // The first value, 3, is valid and the second, 9, is not. Both registers must still read
        // 0, so all values have to be checked before the first is stored.
        QTest::newRow("one bad value writes nothing") << framed("01 10 02 58 00 02 04 00 03 00 09")
                                                      << framed("01 03 02 58 00 02") << framed("01 03 04 00 00 00 00");
    }
    void writesReachTheRegisters()
    {
        QFETCH(Bytes, write);
        QFETCH(Bytes, read);
        QFETCH(Bytes, reply);
        RegisterBank bank;
        Behaviour behaviour;
        RequestHandler handler(bank, behaviour);
        // Checks only that some reply came. An exception reply passes too, as the row with the bad
        // value needs.
        QVERIFY(handler.handle(write));
        QCOMPARE(show(handler.handle(read)), show(reply));
    }

    // Covers the two cases where reading and offset are not simply added. Channel 2 is open and
    // must read 0xF800 exactly, not 0xF80F with its offset of 15. Channel 1 would give 253 + 32767
    // = 33020, which does not fit a signed 16-bit register, so it stays at 32767 = 0x7FFF instead
    // of turning negative.
    void openSensorIgnoresTheOffset()
    {
        RegisterBank bank;
        bank.channel[1] = RegisterBank::OpenCircuit;
        bank.offset[1] = 15;
        bank.offset[0] = 32767;
        Behaviour behaviour;
        RequestHandler handler(bank, behaviour);
        QCOMPARE(show(handler.handle(framed("01 03 00 28 00 02"))), show(framed("01 03 04 7F FF F8 00")));
    }

    // The column readBack is the reply to a second request sent to the same handler, which shows
    // whether the fault lasts and what a write left behind.
    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<Bytes>("request");
        QTest::addColumn<Bytes>("reply");
        QTest::addColumn<Bytes>("readBack");
        // The shortened reply is consistent in itself: its byte count says 2 and its CRC is right.
        // Only the number of registers asked for shows that one is missing.
        QTest::newRow("short read of two")
            << "short" << framed("01 03 00 28 00 02") << framed("01 03 02 00 FD") << framed("01 03 02 00 FD");
        // This row and the next pin the fault to reads of exactly two registers: one register and
        // three registers are answered in full.
        QTest::newRow("short leaves one register alone")
            << "short" << hex("01 03 00 03 00 01 74 0A") << hex("01 03 02 00 05 78 47") << framed("01 03 02 00 05");
        QTest::newRow("short leaves three registers alone")
            << "short" << framed("01 03 00 28 00 03") << framed("01 03 06 00 FD 01 09 00 00")
            << framed("01 03 06 00 FD 01 09 00 00");
        // The echo looks like success, but reading the register back still gives 0 instead of 3.
        QTest::newRow("ignored write acknowledged")
            << "ignore" << framed("01 06 02 58 00 03") << framed("01 06 02 58 00 03") << framed("01 03 02 00 00");
        // Ignoring writes skips only the storing. The value 9 is still checked and refused with
        // 03.
        QTest::newRow("ignored write still checked")
            << "ignore" << framed("01 06 02 58 00 09") << framed("01 86 03") << framed("01 03 02 00 00");
        QTest::newRow("exception on every request")
            << "exception" << framed("01 06 02 58 00 03") << framed("01 86 04") << framed("01 83 04");
        QTest::newRow("exception at station 0")
            << "exception" << framed("00 03 00 00 00 05") << framed("00 83 04") << framed("00 83 04");
    }
    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(Bytes, request);
        QFETCH(Bytes, reply);
        QFETCH(Bytes, readBack);
        RegisterBank bank;
        Behaviour behaviour;
        behaviour.shortRead = fault == "short";
        behaviour.ignoreWrites = fault == "ignore";
        if (fault == "exception")
            behaviour.exception = 4;
        RequestHandler handler(bank, behaviour);
        QCOMPARE(show(handler.handle(request)), show(reply));
        // A write is followed by a read of register 0x0258, the one the write rows aim at. Any
        // other request is simply sent again.
        const Bytes read = request[1] == 0x06 ? framed("01 03 02 58 00 01") : request;
        QCOMPARE(show(handler.handle(read)), show(readBack));
    }

    // The column shown is a piece of text that describe() must contain, and error is how the
    // message must begin. An empty error means the arguments have to be accepted; an empty shown
    // then matches any description.
    void arguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("error");
        QTest::newRow("defaults") << QStringList {}
                                  << "address=1 baud=5 (9600 bit/s) stop=0 (1) parity=0 (none) type1=K type2=K "
                                     "offset1=0.0 offset2=0.0 ch1=25.3 ch2=26.5 module-temp=31.0 id=0x3A7C "
                                     "settings-mode=off"
                                  << "";
        QTest::newRow("rate instead of code") << QStringList { "--baud", "115200" } << "baud=11 (115200 bit/s)"
                                              << "";
        QTest::newRow("names and equals sign") << QStringList { "--parity=even", "--type2", "n", "--stop", "2" }
                                               << "stop=2 (2) parity=2 (even) type1=K type2=N"
                                               << "";
        // Values that begin with a minus sign must not be taken for options. A reading of -0.05 is
        // -0.5 tenths and is rounded away from zero to -1, shown as -0.1.
        QTest::newRow("open sensor and negative reading")
            << QStringList { "--ch1", "open", "--ch2", "-0.05", "--module-temp", "-3" }
            << "ch1=open ch2=-0.1 module-temp=-3.0"
            << "";
        // The offset is held as -5 tenths. Dividing by 10 in integers gives 0, which has no sign,
        // so the minus has to be printed separately.
        QTest::newRow("negative offset below one degree") << QStringList { "--offset2", "-0.5" } << "offset2=-0.5"
                                                          << "";
        QTest::newRow("hex id") << QStringList { "--id", "0xBEEF" } << "id=0xBEEF"
                                << "";
        QTest::newRow("sensor errors") << QStringList { "--ch1-error", "0.7", "--ch2-error", "-20" }
                                       << "ch1-error=0.7 ch2-error=-20.0"
                                       << "";
        // An option may be repeated. With nothing to look for in the description, the row checks
        // only that the three ways of writing a time are accepted.
        QTest::newRow("settling in seconds or milliseconds")
            << QStringList { "--settle", "3s", "--settle", "500ms", "--settle", "2.5", "--noise-temp", "0.05" } << ""
            << "";
        QTest::newRow("settling of an hour and more") << QStringList { "--settle", "3601s" } << ""
                                                      << "--settle: expected";
        QTest::newRow("negative noise") << QStringList { "--noise-temp", "-0.1" } << ""
                                        << "--noise-temp: expected";
        QTest::newRow("rate not of the module") << QStringList { "--baud", "7200" } << ""
                                                << "--baud: expected";
        QTest::newRow("address 0") << QStringList { "--address", "0" } << ""
                                   << "--address: expected";
        QTest::newRow("address 248") << QStringList { "--address", "248" } << ""
                                     << "--address: expected";
        QTest::newRow("type 8") << QStringList { "--type1", "8" } << ""
                                << "--type1: expected";
        QTest::newRow("modules with an address twice") << QStringList { "--modules", "1:5,2:6,1:7" } << ""
                                                       << "--modules: address 1 is given twice";
        QTest::newRow("module without its ID") << QStringList { "--modules", "1:5,2" } << ""
                                               << "--modules: expected ADDRESS:ID";
        QTest::newRow("module at address 248") << QStringList { "--modules", "248:1" } << ""
                                               << "--modules: expected ADDRESS:ID";
        // The trailing comma leaves an empty second item, which is an error and is not dropped.
        QTest::newRow("empty item in the modules") << QStringList { "--modules", "1:5," } << ""
                                                   << "--modules: expected ADDRESS:ID";
        QTest::newRow("modules beside an address") << QStringList { "--address", "3", "--modules", "1:5" } << ""
                                                   << "--modules gives each module its address";
        QTest::newRow("reading not a number") << QStringList { "--ch1", "warm" } << ""
                                              << "--ch1: expected";
        // 3276.8 degrees is 32768 tenths, one more than a signed 16-bit register can hold.
        QTest::newRow("reading beyond 16 bits") << QStringList { "--ch2", "3276.8" } << ""
                                                << "--ch2: expected";
        QTest::newRow("percent above 100") << QStringList { "--drop", "101" } << ""
                                           << "--drop: expected";
        QTest::newRow("com 0") << QStringList { "--com", "0" } << ""
                               << "--com: expected";
        QTest::newRow("value missing") << QStringList { "--address" } << ""
                                       << "--address needs a value";
        QTest::newRow("flag with a value") << QStringList { "--short=1" } << ""
                                           << "--short takes no value";
        QTest::newRow("unknown option") << QStringList { "--colour", "red" } << ""
                                        << "unknown option '--colour'";
        QTest::newRow("bare word") << QStringList { "COM3" } << ""
                                   << "unexpected argument 'COM3'";
    }
    void arguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, shown);
        QFETCH(QString, error);
        std::vector<std::string> argv;
        for (const QString& a : args)
            argv.push_back(a.toStdString());
        Arguments parsed;
        const auto got = parseArguments(argv, parsed);
        if (error.isEmpty()) {
            // The message is built only when there is an error, since an empty optional must not
            // be dereferenced. For accepted arguments the parser returns nothing.
            QVERIFY2(!got, got ? got->c_str() : "");
            QVERIFY2(QString::fromStdString(describe(parsed.config)).contains(shown), describe(parsed.config).c_str());
        } else {
            QVERIFY(got);
            QVERIFY2(QString::fromStdString(*got).startsWith(error), got->c_str());
        }
    }

    // Checks that each switch reaches its own field of the configuration, then that applySetting()
    // can change a running simulator through the same names.
    void faultOptions()
    {
        Arguments parsed;
        QVERIFY(!parseArguments({ "--drop", "12.5", "--bad-crc", "100", "--split", "20", "--delay", "300", "--noise",
                                    "--flood", "30000", "--exception", "2", "--short", "--ignore-writes", "--no-pacing",
                                    "--turnaround", "0", "--quiet", "--com", "3", "--link", "/tmp/x", "--seed", "7" },
            parsed));
        const SimConfig& c = parsed.config;
        QCOMPARE(c.dropPercent, 12.5);
        QCOMPARE(c.badCrcPercent, 100.0);
        QCOMPARE(c.splitMs, 20);
        QCOMPARE(c.delayMs, 300);
        QVERIFY(c.noise);
        QCOMPARE(c.floodBytes, 30000u);
        QCOMPARE(int(*c.behaviour.exception), 2);
        QVERIFY(c.behaviour.shortRead && c.behaviour.ignoreWrites && !c.pacing && c.quiet);
        QCOMPARE(c.turnaroundMs, 0);
        QCOMPARE(c.com, 3);
        QCOMPARE(c.link, std::string("/tmp/x"));
        QCOMPARE(*c.seed, 7u);
        Arguments several;
        QVERIFY(!parseArguments({ "--modules", "1:14972,2:0x1092,247:0", "--ch1", "-5" }, several));
        // IDs may be decimal or hexadecimal, 0 is a valid ID and 247 a valid address. The extra
        // parentheses keep the commas within the braces from splitting the macro's argument.
        QVERIFY((several.config.modules == std::vector<Station> { { 1, 14972 }, { 2, 0x1092 }, { 247, 0 } }));
        QCOMPARE(several.config.bank.channel[0], std::int16_t(-50));
        SimConfig runtime = c;
        QVERIFY(!applySetting(runtime, "exception", "off"));
        QVERIFY(!runtime.behaviour.exception);
        QVERIFY(!applySetting(runtime, "pacing", "on"));
        QVERIFY(runtime.pacing);
        // A returned message is a refusal: the COM number can be given at the start but not
        // changed while running.
        QVERIFY(applySetting(runtime, "com", "4"));
        // A delay per reply: a list in turn, the last for the rest; or a range, at random.
        QVERIFY(!applySetting(runtime, "delay", "620,480,0"));
        // 620 and 480 are queued for the next two replies, and the last number, 0, becomes the
        // lasting delay.
        QCOMPARE(runtime.delaySteps, (std::deque<int> { 620, 480 }));
        QCOMPARE(runtime.delayMs, 0);
        QVERIFY(!applySetting(runtime, "delay", "100-700"));
        // The queue still held 620 and 480 from the list above, so a range has to clear it.
        // 100-700 is stored as a base of 100 and a spread of 600.
        QVERIFY(runtime.delaySteps.empty());
        QCOMPARE(runtime.delayMs, 100);
        QCOMPARE(runtime.delaySpreadMs, 600);
        // In turn: a range that runs backwards, an empty item, a trailing comma, a negative
        // number, a delay that is too long, and a range without an end.
        for (const char* bad : { "700-100", "1,,2", "5,", "-5", "60001", "1-" })
            QVERIFY2(applySetting(runtime, "delay", bad), bad);
    }

    // Searches the help for each option, each console command and several phrases about the
    // simulator's limits. The match is literal, so rewording one of these phrases in the help
    // means changing it here too.
    void helpStatesTheAssumptions()
    {
        const QString help = QString::fromStdString(helpText());
        for (const char* text :
            { "--com N", "--link PATH", "--drop P", "--bad-crc P", "--split MS", "--delay MS", "--noise",
                "--flood BYTES", "--exception CODE", "--short", "--ignore-writes", "--no-pacing", "--turnaround MS",
                "--quiet", "set NAME VALUE", "show", "inject HEX", "unplug", "plug", "--modules LIST", "add ADDRESS:ID",
                "remove ADDRESS", "overlap", "plus the channel's offset", "after the reply",
                "Stop bits and parity are not matched", "does not keep the parity flag", "address 0", "BOTHER" })
            QVERIFY2(help.contains(text), text);
    }
};

QTEST_APPLESS_MAIN(TstSimHandler)
#include "tst_sim_handler.moc"
