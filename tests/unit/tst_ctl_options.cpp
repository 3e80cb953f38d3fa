// vt58ctl's command line and field values: what is refused before anything is sent, the
// defaults and forms of the options, and values as they are checked and shown.

#include "Common.h"
#include "CtlRig.h"
#include "Values.h"

#include <QtTest>

using namespace vt58;
using namespace vt58::test;

// Exercises option parsing and the checking and formatting of field values directly, without
// running a command against a module. The value tests look up a field by name and pass it to
// checkValue, or to displayValue and jsonValue. The option tests give an argument list to
// parseOptions with a fresh Options, then judge the error it returns or the fields it filled in.
// The last test also passes a Defaults that carries environment variables and the file's text as
// plain strings, and compares where each setting came from. The tests share no state, so their
// order does not matter.
class TstCtlOptions : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds the table for a test by its name plus "_data" and runs the test once for each
    // row, so the two must be renamed together.
    void valuesChecked_data();
    void valuesChecked();
    void valuesShown_data();
    void valuesShown();
    void badCommandLines_data();
    void badCommandLines();
    void commandLineDefaultsAndForms();
    void shortOptionsInGetoptForms_data();
    void shortOptionsInGetoptForms();
    void defaultsFromTheEnvironmentAndTheFile_data();
    void defaultsFromTheEnvironmentAndTheFile();
};

void TstCtlOptions::valuesChecked_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("raw"); // -1: refused
    QTest::newRow("address 1") << "address"
                               << "1" << 1;
    // 1 and 247 are the two ends of the accepted range; 0 and 248 below lie just outside it.
    QTest::newRow("address 247") << "address"
                                 << "247" << 247;
    QTest::newRow("address 0") << "address"
                               << "0" << -1;
    QTest::newRow("address 248") << "address"
                                 << "248" << -1;
    QTest::newRow("address 1.5") << "address"
                                 << "1.5" << -1;
    // The raw value is the module's code for the rate, not the rate itself: 9600 is held as 5,
    // 19200 as 6 and 115200 as 11.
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
    // Words are matched without regard to case. The codes seen in these tests are 0 for none, 1
    // for odd and 2 for even.
    QTest::newRow("parity EVEN") << "parity"
                                 << "EVEN" << 2;
    QTest::newRow("parity mark") << "parity"
                                 << "mark" << -1;
    // The raw value is a code here too: 1 means 1.5 stop bits, while "2" happens to have the code
    // 2.
    QTest::newRow("stop 1.5") << "stop"
                              << "1.5" << 1;
    QTest::newRow("stop 2") << "stop"
                            << "2" << 2;
    QTest::newRow("stop 3") << "stop"
                            << "3" << -1;
    // The code is the letter's position, from 0, in the list K J R S T E B N, so J is 1 and N is
    // 7. Either case of the letter will do.
    QTest::newRow("type j") << "ch1.type"
                            << "j" << 1;
    QTest::newRow("type N") << "ch2.type"
                            << "N" << 7;
    QTest::newRow("type X") << "ch2.type"
                            << "X" << -1;
    // Offsets are held in tenths of a degree, so 12.7 becomes 127, the highest value that is
    // accepted.
    QTest::newRow("offset 12.7") << "ch1.offset"
                                 << "12.7" << 127;
    // The low end is -128 tenths, stored as a 16-bit two's complement word: 65536 - 128 = 65408,
    // which is 0xFF80.
    QTest::newRow("offset -12.8") << "ch2.offset"
                                  << "-12.8" << 0xFF80;
    QTest::newRow("offset 12.8") << "ch1.offset"
                                 << "12.8" << -1;
    QTest::newRow("offset -12.9") << "ch1.offset"
                                  << "-12.9" << -1;
    // 0.25 would be 2.5 tenths. It is refused, not rounded, so that the module never holds a value
    // other than the one typed.
    QTest::newRow("offset 0.25 finer than the module keeps") << "ch1.offset"
                                                             << "0.25" << -1;
    // What counts is the value, not the number of digits: 1.50 is exactly 15 tenths.
    QTest::newRow("offset 1.50 is tenths") << "ch1.offset"
                                           << "1.50" << 15;
    // 0.3 has no exact binary form, so a test for whole tenths has to allow for that error and
    // still turn down 0.25.
    QTest::newRow("offset 0.3 despite binary fractions") << "ch2.offset"
                                                         << "0.3" << 3;
    QTest::newRow("offset with a comma") << "ch1.offset"
                                         << "1,5" << -1;
    QTest::newRow("temperature is read only") << "ch1.temp"
                                              << "20" << -1;
}

void TstCtlOptions::valuesChecked()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(int, raw);
    std::string why;
    // The field names in the table must be ones that fieldByName knows, because its result is
    // dereferenced at once.
    const auto v = ctl::checkValue(*device::fieldByName(field.toStdString()), text.toStdString(), why);
    // A negative offset arrives as a large positive word, such as 65408 for -12.8, which leaves -1
    // free to mean refused.
    QCOMPARE(v ? int(*v) : -1, raw);
    // A refusal must give its reason, and an accepted value must leave the reason empty.
    QCOMPARE(why.empty(), raw >= 0);
}

void TstCtlOptions::valuesShown_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("raw");
    QTest::addColumn<QString>("text");
    // The JSON column is the literal text expected, with quotes around words and none around
    // numbers.
    QTest::addColumn<QString>("json");
    QTest::newRow("temperature") << "ch1.temp" << 253 << "25.3"
                                 << "25.3";
    // Scaled values keep one decimal even when it is zero: 310 tenths is "31.0", not "31".
    QTest::newRow("whole temperature keeps its decimal") << "module.temp" << 310 << "31.0"
                                                         << "31.0";
    // 0xFFFB read as a signed word is 65531 - 65536 = -5, so -0.5.
    QTest::newRow("below zero") << "ch2.temp" << 0xFFFB << "-0.5"
                                << "-0.5";
    // On a temperature the word 0xF800 marks an open thermocouple. JSON gets null, so a reader
    // cannot take it for a number.
    QTest::newRow("open thermocouple") << "ch2.temp" << 0xF800 << "open"
                                       << "null";
    // The same word on an offset is plain data: -2048 tenths, or -204.8. The meaning depends on
    // the field, not on the word alone.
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
    // 258 is 0x0102. Cut to its low byte it would be 2 and pass for type R, so the whole word has
    // to be looked up and shown.
    QTest::newRow("type code the list lacks") << "ch1.type" << 258 << "code 258"
                                              << "\"code 258\"";
    // The id is an unscaled number: 0x3A7C is 14972.
    QTest::newRow("id") << "id" << 0x3A7C << "14972"
                        << "14972";
}

void TstCtlOptions::valuesShown()
{
    QFETCH(QString, field);
    QFETCH(int, raw);
    QFETCH(QString, text);
    QFETCH(QString, json);
    const auto& f = *device::fieldByName(field.toStdString());
    QCOMPARE(QString::fromStdString(ctl::displayValue(f, std::uint16_t(raw))), text);
    QCOMPARE(QString::fromStdString(ctl::jsonValue(f, std::uint16_t(raw))), json);
}

// Give each row a single mistake, since the test asks only that some error comes back and a second
// mistake could hide that the first is no longer caught.
void TstCtlOptions::badCommandLines_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no command") << QStringList {};
    QTest::newRow("unknown command") << QStringList { "reed", "--port", "COM1" };
    QTest::newRow("unknown option") << QStringList { "read", "--port", "COM1", "--speed", "9600" };
    QTest::newRow("read without a port") << QStringList { "read" };
    QTest::newRow("rate the PC cannot run") << QStringList { "read", "--port", "COM1", "--baud", "56000" };
    QTest::newRow("parity") << QStringList { "read", "--port", "COM1", "--parity", "space" };
    QTest::newRow("stop 3") << QStringList { "read", "--port", "COM1", "--stop", "3" };
    QTest::newRow("address 248") << QStringList { "read", "--port", "COM1", "--address", "248" };
    QTest::newRow("format") << QStringList { "read", "--port", "COM1", "--format", "xml" };
    QTest::newRow("write with nothing") << QStringList { "write", "--port", "COM1" };
    QTest::newRow("save without a file") << QStringList { "save", "--port", "COM1" };
    // Scan by itself may go without a port, as a later test shows, so it is the address list that
    // needs one here.
    QTest::newRow("addresses without a port") << QStringList { "scan", "--addresses", "1-5" };
    QTest::newRow("addresses backwards") << QStringList { "scan", "--port", "COM1", "--addresses", "9-2" };
    // One address outside 1 to 247 spoils the whole range; it is not trimmed to 1-5.
    QTest::newRow("address 0 in a scan") << QStringList { "scan", "--port", "COM1", "--addresses", "0-5" };
    QTest::newRow("count with read") << QStringList { "read", "--port", "COM1", "--count", "3" };
    QTest::newRow("report with write") << QStringList { "write", "id=1", "--port", "COM1", "--report", "r.csv" };
    // The option comes last, so there is no argument left to be its value.
    QTest::newRow("value missing") << QStringList { "read", "--port" };
    QTest::newRow("serve without a listener") << QStringList { "serve", "--port", "COM1" };
    // The listener's form is valid elsewhere only as tcp or modbus-tcp in these tests; serve must
    // turn this scheme down.
    QTest::newRow("serve on rfc2217") << QStringList { "serve", "--port", "COM1", "--listen", "rfc2217://:4001" };
    QTest::newRow("listen with watch") << QStringList { "watch", "--port", "COM1", "--listen", "tcp://:5020" };
    QTest::newRow("allow-writes on a watch that serves nothing")
        << QStringList { "watch", "--port", "COM1", "--allow-writes" };
    QTest::newRow("max-clients 0") << QStringList { "serve", "--port", "COM1", "--listen", "tcp://:5020",
        "--max-clients", "0" };
}

void TstCtlOptions::badCommandLines()
{
    QFETCH(QStringList, args);
    std::vector<std::string> a;
    for (const auto& s : args)
        a.push_back(s.toStdString());
    ctl::Options o;
    // parseOptions returns the error text, or nothing on success, so has_value() means refused.
    QVERIFY(ctl::parseOptions(a, o).has_value());
}

void TstCtlOptions::commandLineDefaultsAndForms()
{
    ctl::Options serve;
    // A repeated --listen adds a listener and does not replace the one before; the entries keep
    // the order of the command line.
    QVERIFY(!ctl::parseOptions(
        { "serve", "--port", "COM1", "--listen", "modbus-tcp://:1502", "--listen", "tcp://[::1]:0", "--allow-writes" },
        serve));
    QCOMPARE(serve.listen.size(), std::size_t(2));
    // An address with nothing before the port's colon gives an empty host, while the brackets
    // around an IPv6 host are stripped.
    QCOMPARE(serve.listen[0].host, std::string());
    QCOMPARE(serve.listen[0].port, 1502);
    QCOMPARE(serve.listen[1].host, std::string("::1"));
    // Port 0 is accepted and kept as given.
    QCOMPARE(serve.listen[1].port, 0);
    // Neither limit was on the command line, so these are the built-in defaults.
    QCOMPARE(serve.maxClients, 16);
    QCOMPARE(serve.idleTimeoutS, 60);
    QVERIFY(serve.allowWrites);
    ctl::Options o;
    // This mixes the joined form --port=COM2 with options whose value is the next argument; the
    // word that belongs to no option ends up in args.
    QVERIFY(!ctl::parseOptions({ "read", "ch1.temp", "--port=COM2", "--stop", "1.5", "--format", "json" }, o));
    QCOMPARE(o.line.bitsPerSecond, 9600);
    QCOMPARE(o.line.parityCode, 0);
    QCOMPARE(o.line.stopBits, 2);
    QCOMPARE(o.address, 1);
    // With no retry option given, retriesOr falls back to the default passed to it.
    QCOMPARE(o.retriesOr(ctl::Options::DefaultRetries), 2);
    QCOMPARE(*o.port, std::string("COM2"));
    QCOMPARE(o.args, std::vector<std::string> { "ch1.temp" });
    ctl::Options s;
    QVERIFY(!ctl::parseOptions({ "scan", "--port", "COM1" }, s));
    // Without --addresses a scan covers the full range, 1 to 247.
    QCOMPARE(s.addresses.size(), std::size_t(247));
    // The range 5-7 is expanded and the second 5 is dropped: 1, then 5, 6, 7, so no address is
    // asked twice.
    QCOMPARE(*master::parseAddressList("1,5-7,5"), (std::vector<int> { 1, 5, 6, 7 }));
    ctl::Options shortForms;
    QVERIFY(!ctl::parseOptions(
        { "watch", "-p", "COM2", "-b", "19200", "-a", "5", "-f", "JSON", "-t", "300", "-i", "2", "-n", "3", "-v" },
        shortForms));
    QCOMPARE(*shortForms.port, std::string("COM2"));
    QCOMPARE(shortForms.line.bitsPerSecond, 19200);
    QCOMPARE(shortForms.address, 5);
    QCOMPARE(int(shortForms.format), int(ctl::Format::Json));
    QCOMPARE(shortForms.timeoutMs, 300);
    QCOMPARE(shortForms.intervalS, 2.0);
    QCOMPARE(shortForms.count, 3L);
    QVERIFY(shortForms.verbose);
    ctl::Options words;
    // Parity and format words may be in any case, as the module's parity field allows.
    QVERIFY(!ctl::parseOptions({ "read", "-p", "COM1", "--parity", "EVEN", "--format", "Csv" }, words));
    QCOMPARE(words.line.parityCode, 2);
    QCOMPARE(int(words.format), int(ctl::Format::Csv));
}

void TstCtlOptions::shortOptionsInGetoptForms_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("port");
    // Qt Test requires the data to have exactly the column's type, hence the L on the counts in
    // the rows.
    QTest::addColumn<long>("count");
    QTest::addColumn<bool>("quiet");
    QTest::newRow("value attached") << QStringList { "watch", "-pCOM34", "-n1" } << "COM34" << 1L << false;
    // In a group such as -qp, q is a flag and p takes a value. With nothing left after p, the next
    // argument is the value; otherwise the rest of the group is, as in -qpCOM3. The count stays 0
    // without -n.
    QTest::newRow("flag then option, value apart") << QStringList { "watch", "-qp", "COM3" } << "COM3" << 0L << true;
    QTest::newRow("flag then option, value attached") << QStringList { "watch", "-qpCOM3" } << "COM3" << 0L << true;
    QTest::newRow("two flags") << QStringList { "watch", "-vq", "-p", "/dev/ttyUSB0" } << "/dev/ttyUSB0" << 0L << true;
}

void TstCtlOptions::shortOptionsInGetoptForms()
{
    QFETCH(QStringList, args);
    QFETCH(QString, port);
    QFETCH(long, count);
    QFETCH(bool, quiet);
    std::vector<std::string> a;
    for (const auto& s : args)
        a.push_back(s.toStdString());
    ctl::Options o;
    const auto error = ctl::parseOptions(a, o);
    // The conditional keeps an empty optional from being dereferenced; on failure the parser's own
    // text is shown.
    QVERIFY2(!error, error ? error->c_str() : "");
    QCOMPARE(QString::fromStdString(o.port.value_or("")), port);
    QCOMPARE(o.count, count);
    QCOMPARE(o.quiet, quiet);
    // A letter no option has is named as an unknown option, within its group.
    ctl::Options bad;
    QCOMPARE(ctl::parseOptions({ "watch", "-qz", "-p", "COM1" }, bad).value_or(""),
        std::string("unknown option '-z' in '-qz'"));
}

void TstCtlOptions::defaultsFromTheEnvironmentAndTheFile_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("environment"); // NAME=VALUE
    QTest::addColumn<QString>("file"); // nothing: no file
    QTest::addColumn<QString>("origins"); // or the error
    const QString file = "[defaults]\nport = COM5\nbaud=19200\n; a comment\nparity=even\n";
    QTest::newRow("built in") << QStringList { "read", "-p", "COM1" } << QStringList {} << QString()
                              << "--port COM1 (command line), --baud 9600 (built in), --parity none (built in), "
                                 "--stop 1 (built in), --address 1 (built in)";
    QTest::newRow("the file") << QStringList { "read" } << QStringList {} << file
                              << "--port COM5 (F line 2), --baud 19200 (F line 3), --parity even (F line 5), "
                                 "--stop 1 (built in), --address 1 (built in)";
    // Baud is set in all three places and 4800 from the command line wins over 300 and 19200. Port
    // is in the last two, so the variable beats COM5. Only the file sets parity.
    QTest::newRow("command line, then environment, then file")
        << QStringList { "read", "--baud", "4800" }
        << QStringList { "VT58CTL_PORT=/dev/ttyUSB1", "VT58CTL_BAUD=300", "VT58CTL_STOP=2", "VT58CTL_ADDRESS=17" }
        << file
        << "--port /dev/ttyUSB1 (VT58CTL_PORT), --baud 4800 (command line), --parity even (F line 5), "
           "--stop 2 (VT58CTL_STOP), --address 17 (VT58CTL_ADDRESS)";
    QTest::newRow("an empty variable counts as unset")
        << QStringList { "read" } << QStringList { "VT58CTL_PORT=" } << file
        << "--port COM5 (F line 2), --baud 19200 (F line 3), --parity even (F line 5), --stop 1 (built in), --address "
           "1 (built in)";
    // A default port would turn the sweep into an address scan, and give doctor a port to write to.
    QTest::newRow("scan and doctor take no default port")
        << QStringList { "scan" } << QStringList { "VT58CTL_PORT=COM2" } << QString()
        << "--port none (built in), --baud 9600 (built in), --parity none (built in), --stop 1 (built in), "
           "--address 1 (built in)";
    // The text gives the source, then key=value, then the reason the matching option would give.
    QTest::newRow("a bad variable names itself")
        << QStringList { "read" } << QStringList { "VT58CTL_PORT=COM1", "VT58CTL_BAUD=fast" } << QString()
        << "error: VT58CTL_BAUD: baud=fast: --baud takes a rate in bit/s, such as 9600";
    QTest::newRow("a bad line of the file names its line")
        << QStringList { "read" } << QStringList {} << "[defaults]\nport=COM1\nstop=3\n"
        << "error: F line 3: stop=3: --stop takes 1 or 2";
    // The file is checked even though the command line already names the port, so a misspelt key
    // does not go unnoticed.
    QTest::newRow("an unknown key")
        << QStringList { "read", "-p", "COM1" } << QStringList {} << "[defaults]\ntimeout=5\n"
        << "error: F line 2: unknown key 'timeout'; the keys are port baud parity stop address";
    QTest::newRow("a list of addresses goes with watch only")
        << QStringList { "read", "-p", "COM1" } << QStringList { "VT58CTL_ADDRESS=1,2" } << QString()
        << "error: VT58CTL_ADDRESS: address=1,2: a list of addresses goes with watch only";
}

void TstCtlOptions::defaultsFromTheEnvironmentAndTheFile()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, environment);
    QFETCH(QString, file);
    QFETCH(QString, origins);
    // "F" is only the name shown in origins and errors; nothing is opened, because the text is
    // supplied in fileText.
    ctl::Defaults d { .environment = {}, .file = "F", .fileText = {}, .fileError = {} };
    // The split is at the first '=' only, so a value may itself contain one, and "VT58CTL_PORT="
    // gives the name with an empty value.
    for (const auto& e : environment)
        d.environment.push_back({ e.section('=', 0, 0).toStdString(), e.section('=', 1).toStdString() });
    // A null QString leaves fileText unset, meaning no file; an empty but non-null string would
    // mean a file with nothing in it.
    if (!file.isNull())
        d.fileText = file.toStdString();
    std::vector<std::string> a;
    for (const auto& s : args)
        a.push_back(s.toStdString());
    ctl::Options o;
    const auto error = ctl::parseOptions(a, o, d);
    if (origins.startsWith("error: ")) {
        // 7 is the length of "error: ". If no error came back, value_or gives an empty string and
        // the comparison fails.
        QCOMPARE(QString::fromStdString(error.value_or("")), origins.mid(7));
        return;
    }
    QVERIFY2(!error, error ? error->c_str() : "");
    // Comparing the joined text also fixes the order of the settings: port, baud, parity, stop,
    // address.
    QCOMPARE(QString::fromStdString(ctl::joined(o.origins, ", ")), origins);
}

// None of these tests needs an event loop, so no application object is made. The moc include after
// it is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_APPLESS_MAIN(TstCtlOptions)
#include "tst_ctl_options.moc"
