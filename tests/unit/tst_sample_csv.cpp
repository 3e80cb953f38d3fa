// The watch's sample record in CSV: rows as written, read back, formula marks and older logs.

#include "record/SampleCsv.h"

#include <QtTest>

using namespace vt58::record;

// Lets a Sample travel through QVariant, which the data tables need for addColumn<Sample>() and
// QFETCH.
Q_DECLARE_METATYPE(Sample)

namespace {
// Raw readings are tenths of a degree, so 253 is 25.3. The time is kept in UTC milliseconds with
// the offset beside it: 11:07 UTC and 60 minutes are written as 12:07+01:00. The status is left at
// its default, which the rows expect to be "ok".
Sample answered(std::int16_t ch1, std::int16_t ch2, std::int16_t mod)
{
    Sample s;
    s.timeMs = 1798715227123; // 2026-12-31T11:07:07.123Z
    s.utcOffsetMinutes = 60;
    s.port = "COM1";
    s.address = 1;
    s.id = 14972;
    s.ch1 = Reading::fromRaw(ch1);
    s.ch2 = Reading::fromRaw(ch2);
    s.module = Reading::fromRaw(mod);
    s.responseMs = 30;
    return s;
}

// Readings are replaced by empty ones, not by raw 0: zero is a real temperature and is written as
// 0.0, while a missing reading leaves its cells blank. The ID stays, since it may be known from
// before.
Sample unanswered(const char* status, const std::string& port = "COM1")
{
    Sample s = answered(0, 0, 0);
    s.port = port;
    s.ch1 = s.ch2 = s.module = Reading();
    s.status = status;
    s.responseMs.reset();
    return s;
}

// A refused header or row is reported through a status text no real row has, so callers can check
// it with a plain text comparison. They must look at it before they trust other fields.
Sample readBack(const std::string& header, const std::string& line)
{
    auto reader = csv::Reader::fromHeader(header);
    Sample s;
    if (!reader || !reader->read(line, s))
        s.status = "<not read>";
    return s;
}
} // namespace

// The tests run the CSV code in both directions. csv::row() turns a Sample into a line, and
// csv::Reader, set up from a header, turns a line back; the same table feeds both, so a new row
// there is checked for writing and reading at once. Cell marking and ISO times are tested by
// themselves, again as round trips.
class TstSampleCsv : public QObject {
    Q_OBJECT
private slots:
    void rowsAsWritten_data();
    void rowsAsWritten();
    void rowsReadBackAsWritten_data();
    void rowsReadBackAsWritten();
    void formulaMarks_data();
    void formulaMarks();
    void olderLayoutsRead_data();
    void olderLayoutsRead();
    void badRowsRefused_data();
    void badRowsRefused();
    void isoTimes_data();
    void isoTimes();
};

void TstSampleCsv::rowsAsWritten_data()
{
    QTest::addColumn<Sample>("sample");
    QTest::addColumn<QString>("row");
    QTest::newRow("answered") << answered(253, 265, 310)
                              << "2026-12-31T12:07:07.123+01:00,COM1,1,14972,25.3,26.5,31.0,253,265,310,ok,30";
    // A leading minus could be taken for the start of a formula, but these cells are numbers and
    // must get no mark. Raw 0 is a reading too and comes out as 0.0.
    QTest::newRow("negative temperatures stay numbers")
        << answered(-125, -5, 0) << "2026-12-31T12:07:07.123+01:00,COM1,1,14972,-12.5,-0.5,0.0,-125,-5,0,ok,30";
    // Raw -2048 means an open thermocouple: the temperature cell says "open" instead of -204.8,
    // and the raw cell keeps the number.
    QTest::newRow("open thermocouple") << answered(
        253, -2048, 310) << "2026-12-31T12:07:07.123+01:00,COM1,1,14972,25.3,open,31.0,253,-2048,310,ok,30";
    QTest::newRow("no answer") << unanswered(status::NoAnswer)
                               << "2026-12-31T12:07:07.123+01:00,COM1,1,14972,,,,,,,no answer,";
    Sample noId = unanswered(status::PortLost);
    noId.id.reset();
    QTest::newRow("port lost, id not yet known") << noId << "2026-12-31T12:07:07.123+01:00,COM1,1,,,,,,,,port lost,";
    // Two steps stack up here. The apostrophe goes before the text first, then the cell is quoted
    // for CSV and its inner quotes are doubled.
    QTest::newRow("port path that is a formula")
        << unanswered(status::PortLost, "=HYPERLINK(\"x\")/dev")
        << "2026-12-31T12:07:07.123+01:00,\"'=HYPERLINK(\"\"x\"\")/dev\",1,14972,,,,,,,port lost,";
    QTest::newRow("exception status with a comma")
        << unanswered("exception: a, b") << "2026-12-31T12:07:07.123+01:00,COM1,1,14972,,,,,,,\"exception: a, b\",";
}

void TstSampleCsv::rowsAsWritten()
{
    QFETCH(Sample, sample);
    QFETCH(QString, row);
    QCOMPARE(QString::fromStdString(csv::row(sample)), row);
}

void TstSampleCsv::rowsReadBackAsWritten_data()
{
    // Shares the table of the writing test, so each row written there must also be readable.
    rowsAsWritten_data();
}

void TstSampleCsv::rowsReadBackAsWritten()
{
    QFETCH(Sample, sample);
    QFETCH(QString, row);
    Sample back = readBack(std::string(csv::Header), row.toStdString());
    sample.error.clear(); // not a column
    // The text is compared first because a mismatch prints both rows, whereas the QVERIFY below
    // reports only that the samples differ.
    QCOMPARE(QString::fromStdString(csv::row(back)), row);
    QVERIFY(back == sample);
}

// Spreadsheets may run text that begins with =, +, - or @ as a formula, so such text gets an
// apostrophe in front. Text that is a complete number is exempt, which is why "-12.5" stays as it
// is but a lone "-" is marked.
void TstSampleCsv::formulaMarks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cell");
    QTest::newRow("equals") << "=1+2"
                            << "'=1+2";
    QTest::newRow("plus") << "+cmd"
                          << "'+cmd";
    QTest::newRow("minus word") << "-x"
                                << "'-x";
    QTest::newRow("at") << "@SUM(A1)"
                        << "'@SUM(A1)";
    QTest::newRow("negative number") << "-12.5"
                                     << "-12.5";
    QTest::newRow("signed exponent") << "+1e-3"
                                     << "+1e-3";
    QTest::newRow("lone minus") << "-"
                                << "'-";
    QTest::newRow("plain path") << "/dev/ttyUSB0"
                                << "/dev/ttyUSB0";
    // Text that already looks marked gets a second apostrophe. Without it the reader would strip
    // the only one and return "=x" instead of "'=x".
    QTest::newRow("own quote mark before a formula") << "'=x"
                                                     << "''=x";
    // No formula sign follows the apostrophe, so nothing is added, and the reader must not strip
    // it.
    QTest::newRow("own quote mark alone") << "'abc"
                                          << "'abc";
    QTest::newRow("formula with a comma") << "=A1,B1"
                                          << "\"'=A1,B1\"";
    QTest::newRow("empty") << ""
                           << "";
}

void TstSampleCsv::formulaMarks()
{
    QFETCH(QString, text);
    QFETCH(QString, cell);
    const std::string written = csv::textCell(text.toStdString());
    QCOMPARE(QString::fromStdString(written), cell);
    std::vector<std::string> cells;
    // Neighbours on both sides show that the cell neither splits at its own comma nor swallows the
    // next one. splitRow() also has to take the mark off again, as the text must come back
    // unchanged.
    csv::splitRow("a," + written + ",b", cells);
    QCOMPARE(cells.size(), std::size_t(3));
    QCOMPARE(QString::fromStdString(cells[1]), text);
    QCOMPARE(cells[2], std::string("b"));
}

void TstSampleCsv::olderLayoutsRead_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected"); // as the current layout writes it, time aside
    // Cells are matched by column name, not by position. This layout has no port, address or ID,
    // so they come out as empty, 0 and empty.
    QTest::newRow("first watch log, raw before temperature")
        << "time,ch1.raw,ch1.temp,ch2.raw,ch2.temp,module.raw,module.temp,status,response_ms"
        << "2026-12-31T06:55:59.058+00:00,253,25.3,-2048,open,310,31.0,ok,30"
        << ",,0,,25.3,open,31.0,253,-2048,310,ok,30";
    // Without raw columns the raw values are worked out from the temperatures: -12.5 becomes -125
    // and "open" becomes -2048.
    QTest::newRow("watch to stdout, temperatures only") << "time,ch1.temp,ch2.temp,module.temp,status,response_ms"
                                                        << "2026-12-31T06:55:59.058+00:00,-12.5,open,31.0,ok,30"
                                                        << ",,0,,-12.5,open,31.0,-125,-2048,310,ok,30";
    // Both lines end in a carriage return, which must not stick to "port" or "/dev/x". The unknown
    // column is skipped, and Z counts as offset zero.
    QTest::newRow("columns reordered, CRLF, unknown column") << "status,extra,time,module.raw,port\r"
                                                             << "no answer,zz,2026-12-31T06:55:59Z,,/dev/x\r"
                                                             << ",/dev/x,0,,,,,,,,no answer,";
}

void TstSampleCsv::olderLayoutsRead()
{
    QFETCH(QString, header);
    QFETCH(QString, line);
    QFETCH(QString, expected);
    const Sample s = readBack(header.toStdString(), line.toStdString());
    QVERIFY(s.status != "<not read>");
    const std::string row = csv::row(s);
    // The time cell contains no comma, so cutting at the first one removes just the time. The
    // comma itself stays, which is why the expected texts begin with one.
    QCOMPARE(QString::fromStdString(row.substr(row.find(','))), expected);
}

void TstSampleCsv::badRowsRefused_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("empty line") << "";
    // Without an offset the moment in UTC is unknown, so the row is refused rather than read under
    // an assumed zone.
    QTest::newRow("time without offset") << "2026-12-31T06:55:59.058,COM1,1";
    QTest::newRow("time that is a word") << "open,COM1,1";
    QTest::newRow("month 13") << "2026-13-01T00:00:00Z,COM1,1";
    QTest::newRow("address that is a word") << "2026-12-31T06:55:59Z,COM1,x";
}

void TstSampleCsv::badRowsRefused()
{
    QFETCH(QString, line);
    QCOMPARE(QString::fromStdString(readBack(std::string(csv::Header), line.toStdString()).status), "<not read>");
}

void TstSampleCsv::isoTimes_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("text");
    QTest::newRow("epoch") << qint64(0) << 0 << "1970-01-01T00:00:00.000+00:00";
    // The moment is 23:59:59.999 UTC on 31 December; adding 480 minutes moves the day, month and
    // year, not just the hour.
    QTest::newRow("east of UTC, across midnight") << qint64(1798761599999) << 480 << "2027-01-01T07:59:59.999+08:00";
    // A negative offset applies to hours and minutes together: -210 is -03:30, and 11:07 UTC
    // becomes 07:37.
    QTest::newRow("west of UTC, half hour") << qint64(1798715227123) << -210 << "2026-12-31T07:37:07.123-03:30";
    QTest::newRow("leap day") << qint64(1709164800000) << 0 << "2024-02-29T00:00:00.000+00:00";
    // Division in C++ rounds toward zero, which would put -1 ms in second 0 with a negative rest.
    // It has to round down, to the last millisecond of 1969.
    QTest::newRow("before 1970") << qint64(-1) << 0 << "1969-12-31T23:59:59.999+00:00";
}

void TstSampleCsv::isoTimes()
{
    QFETCH(qint64, ms);
    QFETCH(int, offset);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(isoTime(ms, offset)), text);
    // The text must also parse back to the same moment and the same offset; the moment alone would
    // lose the local time the row was written in.
    const auto back = parseIsoTime(text.toStdString());
    QVERIFY(back);
    QCOMPARE(qint64(back->ms), ms);
    QCOMPARE(back->utcOffsetMinutes, offset);
}

QTEST_APPLESS_MAIN(TstSampleCsv)
#include "tst_sample_csv.moc"
