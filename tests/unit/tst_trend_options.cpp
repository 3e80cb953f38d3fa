// vt58-trend's command line: the values each option leaves, and the message for each bad line.

#include "TrendOptions.h"

#include <QtTest>

using namespace vt58;

namespace {
// Cuts at spaces and drops empty parts, so a test line cannot carry a value with a space in it or
// an empty word; "--port=" still arrives as one word. No program name is put in front: the parser
// gets the arguments alone.
std::vector<std::string> words(const QString& line)
{
    std::vector<std::string> out;
    for (const QString& w : line.split(' ', Qt::SkipEmptyParts))
        out.push_back(w.toStdString());
    return out;
}
} // namespace

class TstTrendOptions : public QObject {
    Q_OBJECT
private slots:
    void takesTheValues();
    void refusesWithItsMessage_data();
    void refusesWithItsMessage();
};

void TstTrendOptions::takesTheValues()
{
    trend::TrendOptions o;
    // Both spellings, --name=value and --name value, stand in one line. The parser returns the
    // message, so nullopt means the line was accepted, and the values are read from o.
    QCOMPARE(
        trend::parseTrendOptions(
            words("--port=COM3 --baud 19200 --parity even --stop=2 --address 1,5-6 --interval 0.25 --csv x.csv -h"), o),
        std::nullopt);
    QCOMPARE(o.port.value_or(""), std::string("COM3"));
    // QVERIFY returns from the test when it fails, so the optional is not dereferenced empty
    // below.
    QVERIFY(o.line);
    QCOMPARE(o.line->bitsPerSecond, 19200);
    QCOMPARE(o.line->stopBits, 2);
    // The range counts both its ends: 1,5-6 becomes 1, 5 and 6.
    QCOMPARE(o.addresses.value_or(std::vector<int> {}), (std::vector<int> { 1, 5, 6 }));
    // 0.25 s is kept as 250 ms. The fallback 0 differs from the wanted value, so a missing
    // interval fails here too.
    QCOMPARE(o.intervalMs.value_or(0), 250);
    QCOMPARE(o.csv.value_or(""), std::string("x.csv"));
    QVERIFY(o.help && !o.version && !o.review);

    // A word that is no option is the log to review; the line is left to the remembered one.
    trend::TrendOptions r;
    QCOMPARE(trend::parseTrendOptions(words("-x.csv --version"), r), std::nullopt);
    QCOMPARE(r.review.value_or(""), std::string("-x.csv"));
    QVERIFY(r.version && !r.line && !r.port);

    // A picture of a log, for a script.
    trend::TrendOptions e;
    // The upper-case ending passes the check on .png and .svg, and the name is kept as typed.
    QCOMPARE(trend::parseTrendOptions(words("oven.csv --export oven.PNG --size 900x700"), e), std::nullopt);
    QCOMPARE(e.exportTo.value_or(""), std::string("oven.PNG"));
    QCOMPARE(e.size, (std::optional<std::pair<int, int>>({ 900, 700 })));
}

void TstTrendOptions::refusesWithItsMessage_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("message");
    // Messages are compared whole, so a change of wording in the parser needs the same change
    // here.
    QTest::newRow("unknown") << "--bogus"
                             << "unknown option '--bogus': see vt58-trend --help";
    QTest::newRow("no value") << "--port COM1 --baud"
                              << "--baud needs a value: see vt58-trend --help";
    QTest::newRow("flag with a value") << "--help=yes"
                                       << "--help takes no value";
    QTest::newRow("empty port") << "--port="
                                << "--port takes COMn, a device path or a URL";
    QTest::newRow("rate not spoken") << "--baud 1234"
                                     << "--baud takes a rate the module speaks, such as 9600, not '1234'";
    QTest::newRow("stop") << "--stop 1.5"
                          << "--stop takes 1 or 2, not '1.5'";
    // One bad entry refuses the whole list, and the message quotes the list, not the entry.
    QTest::newRow("address 0") << "--address 0,1"
                               << "--address takes addresses from 1 to 247, such as 1 or 1,2,5-8, not '0,1'";
    QTest::newRow("interval short") << "--interval 0.05"
                                    << "--interval takes seconds from 0.1 to 3600, not '0.05'";
    QTest::newRow("two logs") << "a.csv b.csv"
                              << "one log to review at a time, not 'a.csv' and 'b.csv'";
    QTest::newRow("port and log") << "a.csv --port COM1"
                                  << "either --port to poll or a log to review, not both";
    QTest::newRow("export of no log") << "--export a.png"
                                      << "--export draws a log: give the log too, as in vt58-trend LOG.csv --export "
                                         "FILE.png";
    QTest::newRow("export of another kind") << "a.csv --export a.jpg"
                                            << "--export takes a file name ending in .png or .svg, not 'a.jpg'";
    QTest::newRow("size without export") << "a.csv --size 800x600"
                                         << "--size is the size of an --export picture: give --export too";
    QTest::newRow("size not WxH") << "a.csv --export a.svg --size 800"
                                  << "--size takes WIDTHxHEIGHT in pixels, from 200x100 to 8000x8000, such as "
                                     "1200x700, not '800'";
    // 10x10 has the right form but lies under 200x100; it gets the same message as a size of the
    // wrong form.
    QTest::newRow("size too small") << "a.csv --export a.svg --size 10x10"
                                    << "--size takes WIDTHxHEIGHT in pixels, from 200x100 to 8000x8000, such as "
                                       "1200x700, not '10x10'";
    // --help does not end the parse: what follows it is still checked.
    QTest::newRow("after help") << "-h --stop 3"
                                << "--stop takes 1 or 2, not '3'";
}

void TstTrendOptions::refusesWithItsMessage()
{
    QFETCH(QString, line);
    QFETCH(QString, message);
    trend::TrendOptions o;
    // An accepted line gives nullopt, turned into an empty string here. As no row expects an empty
    // message, a line wrongly let through fails.
    QCOMPARE(QString::fromStdString(trend::parseTrendOptions(words(line), o).value_or("")), message);
}

QTEST_GUILESS_MAIN(TstTrendOptions)
#include "tst_trend_options.moc"
