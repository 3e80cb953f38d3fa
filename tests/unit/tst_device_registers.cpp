// The module's register map and the value encodings both front ends share.

#include "device/Registers.h"
#include "window/Operations.h"
#include "window/ReplyCycle.h"
#include "window/ReplyKind.h"

#include <QtTest>

using namespace vt58::device;

// Checks the register table and the conversions between raw 16-bit register values, numbers and
// the texts a user reads or types. A table-driven check comes as a pair: the method ending in
// _data fills rows, then Qt Test runs the method of the same name once for each row and QFETCH
// takes the cells by column name. Expected values are written out by hand, so a wrong table or
// conversion can't confirm itself. One test compares the table with the window's operation lists,
// which ties the two descriptions of the device together. The tests share no state and may run in
// any order.
class TstDeviceRegisters : public QObject {
    Q_OBJECT
private slots:
    // Transcribed from the module's register map, not read back from the code.
    void mapOfTheModule_data()
    {
        // The names and types given here must match the QFETCH lines in mapOfTheModule() exactly.
        // The link is made at run time, so a mismatch compiles and then fails the test.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("codes");
        // Encodings travel as int, so the column needs no metatype of its own and a failed
        // comparison prints both numbers.
        const int u = int(Encoding::Unsigned), t = int(Encoding::Tenths), c = int(Encoding::Code);
        // The last two cells are the result expected from readKindOf() and the length of the
        // field's code list. The length is 0 for the Unsigned and Tenths rows; a Code row gives
        // how many codes there are, such as 12 for the baud rates.
        QTest::newRow("station address") << "address" << 0x0001 << u << true << 9 << 0;
        QTest::newRow("baud rate") << "baud" << 0x0003 << c << true << 10 << 12;
        QTest::newRow("module temperature") << "module.temp" << 0x0005 << t << false << 8 << 0;
        QTest::newRow("stop bits") << "stop" << 0x0008 << c << true << 50 << 3;
        QTest::newRow("parity") << "parity" << 0x0009 << c << true << 51 << 3;
        QTest::newRow("hardware id") << "id" << 0x0021 << u << false << 11 << 0;
        QTest::newRow("channel 1 temperature") << "ch1.temp" << 0x0028 << t << false << 2 << 0;
        QTest::newRow("channel 2 temperature") << "ch2.temp" << 0x0029 << t << false << 3 << 0;
        QTest::newRow("channel 1 offset") << "ch1.offset" << 0x01F4 << t << true << 31 << 0;
        QTest::newRow("channel 2 offset") << "ch2.offset" << 0x01F5 << t << true << 32 << 0;
        QTest::newRow("channel 1 type") << "ch1.type" << 0x0258 << c << true << 20 << 8;
        QTest::newRow("channel 2 type") << "ch2.type" << 0x0259 << c << true << 21 << 8;
    }
    void mapOfTheModule()
    {
        QFETCH(QString, name);
        QFETCH(int, reg);
        QFETCH(int, encoding);
        QFETCH(bool, writable);
        QFETCH(int, kind);
        QFETCH(int, codes);
        // A name that isn't found gives a null pointer. QVERIFY leaves the method when it fails,
        // so it has to stay ahead of the lines that use f.
        const RegisterField* f = fieldByName(name.toStdString());
        QVERIFY(f);
        QCOMPARE(int(f->reg), reg);
        QCOMPARE(int(f->encoding), encoding);
        QCOMPARE(f->writable, writable);
        QCOMPARE(vt58::window::readKindOf(f->id), kind);
        QCOMPARE(int(f->codes.size()), codes);
        // Addresses are compared here, not contents: the lookup by id and the lookup by name must
        // end at the same entry. A field() that handed out a copy would fail even with equal
        // values.
        QCOMPARE(&field(f->id), f);
        // The expectation follows from the name: module.temp, ch1.temp and ch2.temp have an error
        // value, and the other nine rows must not, the two offsets included, although those are
        // held in tenths as well.
        QCOMPARE(f->errorValue, name.endsWith(".temp"));
    }

    // Drawn from the numeric table at compile time; transcribed here from the module's list.
    void rateTextsOfTheTable()
    {
        // Each text is taken with its explicit length, so the check doesn't depend on a
        // terminating zero after it.
        QStringList all;
        for (auto t : BaudTexts)
            all << QString::fromLatin1(t.data(), qsizetype(t.size()));
        QCOMPARE(all.join(' '), "300 600 1200 2400 4800 9600 19200 38400 43000 56000 57600 115200");
        // The PC's list lacks 43000 and 56000, so it has ten rates against the module's twelve. A
        // position in one list is therefore not a position in the other from 43000 on: 57600 is at
        // 10 above and at 8 here.
        QCOMPARE(QString::fromLatin1(PcRatesText.data(), qsizetype(PcRatesText.size())),
            "300 600 1200 2400 4800 9600 19200 38400 57600 115200");
        // The result is kept in a named variable because the string_view made from it below only
        // points into it. The four arguments are the lead text, the separator, the rates and the
        // closing text.
        const auto help = rateText("bit/s: ", ", ", pcRuns, ".");
        QCOMPARE(QString::fromLatin1(std::string_view(help).data(), qsizetype(std::string_view(help).size())),
            "bit/s: 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200.");
    }

    void tableHoldsTwelveFieldsAndNoOthers()
    {
        // Together with the twelve rows of mapOfTheModule_data(), which are each found by name,
        // this count rules out a further entry. A new field needs a row there and a new number
        // here.
        QCOMPARE(int(registerTable().size()), 12);
        QVERIFY(!fieldByName("ch3.temp"));
        // Names are matched with their case: "baud" is found and "Baud" is not.
        QVERIFY(!fieldByName("Baud"));
    }

    // The module master asks in these shapes, so they must be the window's pair buttons'.
    void pairsAreTheWindowsPairButtons()
    {
        // Four lists of register addresses, two from the window's operations and two from the
        // table's pair lists. Turning ids into addresses makes them comparable, since a set
        // operation carries a register and not an id.
        std::vector<int> reads, writes, readTable, writeTable;
        // Only operations on exactly two registers count as pairs. The address collected is that
        // of the first register.
        for (const auto& op : vt58::window::readOperations())
            if (op.count == 2)
                reads.push_back(field(op.first).reg);
        for (const auto& op : vt58::window::setOperations())
            if (op.values.size() == 2)
                writes.push_back(op.reg);
        for (auto id : ReadTogether)
            readTable.push_back(field(id).reg);
        for (auto id : WrittenTogether)
            writeTable.push_back(field(id).reg);
        // The order in which either side lists its pairs doesn't matter, so everything is sorted
        // before comparing. Duplicates still count: a pair listed twice on one side makes the
        // vectors differ in length.
        for (auto* v : { &reads, &writes, &readTable, &writeTable })
            std::sort(v->begin(), v->end());
        QCOMPARE(readTable, reads);
        QCOMPARE(writeTable, writes);
    }

    void byteToInteger_data()
    {
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("value");
        // The first byte is the high one and the result is signed: F8 00 is 63488, and less 65536
        // that is -2048.
        QTest::newRow("sensor error F8 00") << 0xF8 << 0x00 << -2048;
        QTest::newRow("lowest 80 00") << 0x80 << 0x00 << -32768;
        QTest::newRow("highest 7F FF") << 0x7F << 0xFF << 32767;
        QTest::newRow("25.3 degrees 00 FD") << 0x00 << 0xFD << 253;
        QTest::newRow("minus one FF FF") << 0xFF << 0xFF << -1;
    }
    void byteToInteger()
    {
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(int, value);
        // Starts at a value no row expects, so a call that left v untouched would fail. The float
        // comparison below is a fuzzy one, to about one part in 100000, which at 32768 is a third
        // of a count and still tells neighbouring integers apart.
        float v = 12345;
        vt58::window::ReplyCycle::byte_to_Integer(v, std::uint8_t(a), std::uint8_t(b));
        QCOMPARE(v, float(value));
    }

    void texts_data()
    {
        QTest::addColumn<int>("raw");
        QTest::addColumn<QString>("tenths");
        QTest::addColumn<QString>("temperature");
        QTest::newRow("253") << 253 << "25.3"
                             << "25.3";
        QTest::newRow("whole 250 has no point") << 250 << "25"
                                                << "25";
        // In C++ -5 / 10 is 0, which has no sign, so the minus has to be taken from the raw value
        // and not from the quotient.
        QTest::newRow("-5 keeps its zero") << -5 << "-0.5"
                                           << "-0.5";
        QTest::newRow("zero") << 0 << "0"
                              << "0";
        QTest::newRow("-200") << -200 << "-20"
                              << "-20";
        QTest::newRow("highest") << 32767 << "3276.7"
                                 << "3276.7";
        // The magnitude 32768 doesn't fit a signed 16-bit type, so the sign must be removed in a
        // wider one.
        QTest::newRow("lowest") << -32768 << "-3276.8"
                                << "-3276.8";
        // The raw value F800 has two readings. tenthsText() treats it as an ordinary number, while
        // temperatureText() shows the error word, so the choice of function decides whether a
        // fault is visible.
        QTest::newRow("sensor error only as a temperature") << -2048 << "-204.8"
                                                            << "错误";
    }
    void texts()
    {
        QFETCH(int, raw);
        QFETCH(QString, tenths);
        QFETCH(QString, temperature);
        // fromStdString() reads UTF-8, so the error word has to come back in that encoding to
        // match.
        QCOMPARE(QString::fromStdString(tenthsText(raw)), tenths);
        QCOMPARE(QString::fromStdString(temperatureText(raw)), temperature);
    }

    void numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::newRow("whole") << "300" << true << 300.0;
        QTest::newRow("point") << "-1.5" << true << -1.5;
        QTest::newRow("plus sign") << "+2" << true << 2.0;
        QTest::newRow("spaces around") << "  7 " << true << 7.0;
        QTest::newRow("no leading digit") << ".5" << true << 0.5;
        QTest::newRow("exponent") << "1e3" << true << 1000.0;
        // The text must be used up to its end. A parser that stopped at the first odd character
        // would return 1 here and 12 for "12a".
        QTest::newRow("comma is no separator") << "1,5" << false << 0.0;
        QTest::newRow("single space of a read without reply") << " " << false << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("letters") << "abc" << false << 0.0;
        QTest::newRow("trailing letters") << "12a" << false << 0.0;
        // The C library's strtod() accepts hex, "inf" and "nan", so these three rows hold the
        // parser to plain decimal numbers.
        QTest::newRow("hex") << "0x10" << false << 0.0;
        QTest::newRow("infinity") << "inf" << false << 0.0;
        QTest::newRow("nan") << "nan" << false << 0.0;
        QTest::newRow("overflows a double") << "1e400" << false << 0.0;
        QTest::newRow("two signs") << "--1" << false << 0.0;
        QTest::newRow("space inside") << "1 2" << false << 0.0;
    }
    void numbers()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, value);
        const auto n = parseNumber(text.toStdString());
        QCOMPARE(n.has_value(), ok);
        // The value is compared only when one is expected; the 0.0 in the refused rows is just a
        // filler.
        if (ok)
            QCOMPARE(*n, value);
    }

    void tenthsRoundHalfToEven_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("tenths");
        QTest::newRow("0") << "0" << true << 0;
        QTest::newRow("1.5") << "1.5" << true << 15;
        QTest::newRow("-1.5") << "-1.5" << true << -15;
        QTest::newRow("12.7") << "12.7" << true << 127;
        QTest::newRow("-12.8") << "-12.8" << true << -128;
        // Quarters are exact in binary, so these are true ties: 0.25 gives 2.5 tenths and goes to
        // 2, 0.75 gives 7.5 and goes to 8. Rounding halves away from zero would give 3 for the
        // first.
        QTest::newRow("0.25 rounds down to even") << "0.25" << true << 2;
        QTest::newRow("1.25 rounds down to even") << "1.25" << true << 12;
        QTest::newRow("0.75 rounds up to even") << "0.75" << true << 8;
        QTest::newRow("-0.25 to even") << "-0.25" << true << -2;
        QTest::newRow("0.04 to zero") << "0.04" << true << 0;
        QTest::newRow("top of 16 bits") << "3276.7" << true << 32767;
        QTest::newRow("bottom of 16 bits") << "-3276.8" << true << -32768;
        // The range is judged after rounding: -3276.85 is -32768.5 tenths, which rounds to the
        // even -32768 and just fits. -3276.9 becomes -32769 and is refused.
        QTest::newRow("half below the bottom rounds into it") << "-3276.85" << true << -32768;
        QTest::newRow("above 16 bits") << "3276.8" << false << 0;
        QTest::newRow("below 16 bits") << "-3276.9" << false << 0;
        QTest::newRow("not a number") << "x" << false << 0;
    }
    void tenthsRoundHalfToEven()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, tenths);
        const auto t = tenthsOf(text.toStdString());
        QCOMPARE(t.has_value(), ok);
        if (ok)
            QCOMPARE(*t, tenths);
    }

    void roundHalfEvenOnHalves()
    {
        QCOMPARE(roundHalfEven(0.5), 0.0);
        QCOMPARE(roundHalfEven(1.5), 2.0);
        QCOMPARE(roundHalfEven(2.5), 2.0);
        QCOMPARE(roundHalfEven(-2.5), -2.0);
        QCOMPARE(roundHalfEven(-3.5), -4.0);
        QCOMPARE(roundHalfEven(2.4), 2.0);
        QCOMPARE(roundHalfEven(2.6), 3.0);
        // The result may be negative zero, which compares equal to 0.0.
        QCOMPARE(roundHalfEven(-0.5), 0.0);
    }

    // The user's terms that a command line takes and shows.
    void userTerms_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("raw");
        QTest::addColumn<QString>("shown");
        // For the listed settings the raw value is the position in the code list, counted from 0.
        // 9600 follows 300, 600, 1200, 2400 and 4800, so it is 5.
        QTest::newRow("baud 9600") << "baud"
                                   << "9600" << 5 << "9600";
        QTest::newRow("baud 115200") << "baud"
                                     << "115200" << 11 << "115200";
        // Input is matched without regard to case, but the text shown is the table's own spelling.
        // That is why the shown column is separate from the typed one.
        QTest::newRow("parity in capitals") << "parity"
                                            << "EVEN" << 2 << "even";
        QTest::newRow("stop 1.5") << "stop"
                                  << "1.5" << 1 << "1.5";
        QTest::newRow("type in lower case") << "ch1.type"
                                            << "r" << 2 << "R";
        QTest::newRow("type N") << "ch2.type"
                                << "N" << 7 << "N";
        // Offsets are sent as tenths in two's complement: -1.5 is -15, and 65536 - 15 is 65521, or
        // FFF1.
        QTest::newRow("offset -1.5") << "ch1.offset"
                                     << "-1.5" << 0xFFF1 << "-1.5";
        QTest::newRow("offset 12.7") << "ch2.offset"
                                     << "12.7" << 0x007F << "12.7";
        QTest::newRow("address 300") << "address"
                                     << "300" << 300 << "300";
        // The address uses the full unsigned range, so FFFF must come back as 65535 and not as -1.
        QTest::newRow("address 65535") << "address"
                                       << "65535" << 65535 << "65535";
    }
    void userTerms()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(int, raw);
        QFETCH(QString, shown);
        const RegisterField& f = *fieldByName(name.toStdString());
        const auto v = parseValue(f, text.toStdString());
        QVERIFY(v);
        QCOMPARE(int(*v), raw);
        // Formats the expected raw value, not the parsed one, so the two directions are checked on
        // their own.
        QCOMPARE(QString::fromStdString(*formatValue(f, std::uint16_t(raw))), shown);
    }

    void notInTheUsersTerms_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("baud not in the list") << "baud"
                                              << "14400";
        QTest::newRow("parity mark") << "parity"
                                     << "mark";
        QTest::newRow("type X") << "ch1.type"
                                << "X";
        QTest::newRow("address not whole") << "address"
                                           << "1.5";
        QTest::newRow("address negative") << "address"
                                          << "-1";
        QTest::newRow("address beyond 16 bits") << "address"
                                                << "65536";
        // One step past the top: 3276.8 is 32768 tenths, while a signed register ends at 32767.
        QTest::newRow("offset beyond 16 bits") << "ch1.offset"
                                               << "3276.8";
        QTest::newRow("offset with a comma") << "ch1.offset"
                                             << "1,5";
    }
    void notInTheUsersTerms()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QVERIFY(!parseValue(*fieldByName(name.toStdString()), text.toStdString()));
    }

    void rawValuesShown()
    {
        // The same raw F800 is an error for a temperature and -204.8 for an offset, in line with
        // the errorValue flag checked in mapOfTheModule().
        QCOMPARE(*formatValue(field(FieldId::ch1Temp), 0xF800), std::string("错误"));
        QCOMPARE(*formatValue(field(FieldId::ch1Offset), 0xF800), std::string("-204.8"));
        // FF38 is 65336, less 65536 is -200 tenths, shown as -20 without a point.
        QCOMPARE(*formatValue(field(FieldId::moduleTemp), 0xFF38), std::string("-20"));
        QCOMPARE(*formatValue(field(FieldId::id), 0x3A7C), std::string("14972"));
        // Twelve codes run from 0 to 11, so 12 is the first without a text. An unknown code gives
        // no value instead of a made-up one; the same holds for 3 among the three stop bit codes.
        QVERIFY(!formatValue(field(FieldId::baud), 12));
        QVERIFY(!formatValue(field(FieldId::stop), 3));
    }
};

// No application object is created, so a test added here can't rely on an event loop.
QTEST_APPLESS_MAIN(TstDeviceRegisters)
#include "tst_device_registers.moc"
