// What each command prints in each format, through the one record writer: the table's own
// lines, JSON (one object, an array, or one object per line) and CSV under its header.

#include "CtlRig.h"

#include <QtTest>

using namespace vt58;
using namespace vt58::test;

// Runs read, scan and watch against a simulated module and compares all that reaches stdout with a
// literal text, byte for byte. One data table feeds one test body: a row holds the arguments, how
// many replies to drop and the expected output. The body builds a new Rig per row, so the fake
// clock starts at 1970-01-01T00:00:00 again and no state passes from one row to the next.
class TstCtlRecords : public QObject {
    Q_OBJECT
private slots:
    void eachCommandInEachFormat_data();
    void eachCommandInEachFormat();
};

void TstCtlRecords::eachCommandInEachFormat_data()
{
    QTest::addColumn<QStringList>("args");
    // Handed to the rig as the number of replies to lose from the start: 1 makes the first watch
    // sample fail and leaves the second answered.
    QTest::addColumn<int>("drop");
    QTest::addColumn<QString>("expected");
    // The three lists end in the bare option --format, so the one word a row appends becomes its
    // value. Anything added to a list has to go before that option.
    const QStringList read { "read", "ch1.temp", "parity", "--port", "COM1", "--format" };
    const QStringList scan { "scan", "--port", "COM1", "--addresses", "1-3", "--format" };
    // Without a retry, one dropped reply costs the whole sample; that is also why the expected
    // JSON error says "after 1 attempt".
    const QStringList watch { "watch", "--port", "COM1", "--count", "2", "--retries", "0", "--format" };
    QTest::newRow("read table") << read + QStringList { "table" } << 0
                                << "ch1.temp     25.3 °C\n"
                                   "parity       none\n";
    QTest::newRow("read json") << read + QStringList { "json" } << 0 << "{\"ch1.temp\": 25.3, \"parity\": \"none\"}\n";
    QTest::newRow("read csv") << read + QStringList { "csv" } << 0 << "ch1.temp,parity\n25.3,none\n";
    QTest::newRow("scan table leaves silent addresses out")
        << scan + QStringList { "table" } << 0 << "1        answered   14972\n";
    QTest::newRow("scan json lines") << scan + QStringList { "json" } << 0
                                     << "{\"address\": 1, \"status\": \"answered\", \"id\": 14972, \"detail\": null}\n"
                                        "{\"address\": 2, \"status\": \"silent\", \"id\": null, \"detail\": null}\n"
                                        "{\"address\": 3, \"status\": \"silent\", \"id\": null, \"detail\": null}\n";
    // A null in JSON is an empty cell here: address 1 has no detail, so its row ends in a comma,
    // and a silent address leaves both id and detail empty.
    QTest::newRow("scan csv") << scan + QStringList { "csv" } << 0
                              << "address,status,id,detail\n1,answered,14972,\n2,silent,,\n3,silent,,\n";
    QTest::newRow("watch table, a lost sample") << watch + QStringList { "table" } << 1
                                                << "1970-01-01T00:00:00.000+00:00  no answer\n"
                                                   "1970-01-01T00:00:01.000+00:00  ch1 25.3  ch2 26.5  module 31.0  42 "
                                                   "ms\n";
    // A lost sample keeps its keys with null temperatures and open false, and carries an error
    // where an answered one carries response_ms. Its id is null because no reply has given one
    // yet.
    QTest::newRow("watch json lines, a lost sample")
        << watch + QStringList { "json" } << 1
        << "{\"time\": \"1970-01-01T00:00:00.000+00:00\", \"port\": \"COM1\", \"address\": 1, \"id\": null, "
           "\"ch1.temp\": null, \"ch1.open\": false, \"ch2.temp\": null, \"ch2.open\": false, \"module.temp\": null, "
           "\"module.open\": false, \"status\": \"no answer\", \"error\": \"no answer to the read of module.temp from "
           "address 1, 9600 bit/s, none, 1 stop bit on COM1 after 1 attempt: check the wiring, the address and the "
           "line settings (vt58ctl scan finds the module)\"}\n"
           "{\"time\": \"1970-01-01T00:00:01.000+00:00\", \"port\": \"COM1\", \"address\": 1, \"id\": 14972, "
           "\"ch1.temp\": 25.3, \"ch1.open\": false, \"ch2.temp\": 26.5, \"ch2.open\": false, \"module.temp\": 31.0, "
           "\"module.open\": false, \"status\": \"ok\", \"response_ms\": 42}\n";
    // CSV adds the raw register values, in tenths: 253 beside 25.3. The lost row has seven empty
    // cells after the address: the id, three temperatures and three raw values.
    QTest::newRow("watch csv, a lost sample")
        << watch + QStringList { "csv" } << 1
        << "time,port,address,id,ch1.temp,ch2.temp,module.temp,ch1.raw,ch2.raw,module.raw,status,response_ms\n"
           "1970-01-01T00:00:00.000+00:00,COM1,1,,,,,,,,no answer,\n"
           "1970-01-01T00:00:01.000+00:00,COM1,1,14972,25.3,26.5,31.0,253,265,310,ok,42\n";
}

void TstCtlRecords::eachCommandInEachFormat()
{
    QFETCH(QStringList, args);
    QFETCH(int, drop);
    QFETCH(QString, expected);
    Rig r;
    r.drop = drop;
    std::vector<std::string> argv;
    for (const auto& a : args)
        argv.push_back(a.toStdString());
    // A lost sample or a silent address is a result and not a failure, so these rows end with
    // status 0 too.
    QCOMPARE(r.run(argv), 0);
    QCOMPARE(r.outText(), expected);
}

QTEST_APPLESS_MAIN(TstCtlRecords)
#include "tst_ctl_records.moc"
