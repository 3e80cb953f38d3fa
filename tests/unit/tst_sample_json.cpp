// The watch's sample record in JSON: rows as written, and the module a row is from read back.

#include "record/SampleJson.h"

#include <QJsonDocument>
#include <QtTest>

using namespace vt58::record;

namespace {
// One reading of each kind: a normal one (253 is 25.3), an open thermocouple (-2048) and one below
// zero (-5 is -0.5).
Sample answered()
{
    Sample s;
    s.timeMs = 1798715227123; // 2026-12-31T11:07:07.123Z
    s.utcOffsetMinutes = 60;
    s.port = "COM1";
    s.address = 1;
    s.id = 14972;
    s.ch1 = Reading::fromRaw(253);
    s.ch2 = Reading::fromRaw(-2048);
    s.module = Reading::fromRaw(-5);
    s.responseMs = 30;
    return s;
}
} // namespace

// Three things are checked: the exact text json::row() writes, whether json::originOf() finds the
// address and ID in such a row again, and whether json::string() turns arbitrary bytes into a
// valid literal. The second builds most of its good input with the writer, so a change of format
// there reaches the reader's test as well.
class TstSampleJson : public QObject {
    Q_OBJECT
private slots:
    void rowsAsWritten_data();
    void rowsAsWritten();
    void originReadBack_data();
    void originReadBack();
    void stringsAreAlwaysUtf8_data();
    void stringsAreAlwaysUtf8();
};

void TstSampleJson::rowsAsWritten_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("row");
    // Adjacent raw literals join into one line. An open channel has a null temperature and its
    // open flag set.
    QTest::newRow("answered, ch2 open, module below zero")
        << "answered"
        << R"({"time": "2026-12-31T12:07:07.123+01:00", "port": "COM1", "address": 1, "id": 14972, "ch1.temp": 25.3, )"
           R"("ch1.open": false, "ch2.temp": null, "ch2.open": true, "module.temp": -0.5, "module.open": false, )"
           R"("status": "ok", "response_ms": 30})";
    // Here the temperatures are null but the open flags are false, which sets silence apart from a
    // broken sensor. An unknown ID stays as null, while response_ms disappears and an error key
    // takes its place.
    QTest::newRow("no answer: an error, no response time, the ID not known")
        << "silent"
        << R"({"time": "2026-12-31T12:07:07.123+01:00", "port": "COM1", "address": 1, "id": null, "ch1.temp": null, )"
           R"("ch1.open": false, "ch2.temp": null, "ch2.open": false, "module.temp": null, "module.open": false, )"
           R"("status": "no answer", "error": "no answer from address 1"})";
    QTest::newRow("a port name with quotes and control bytes")
        << "port"
        << R"({"time": "2026-12-31T12:07:07.123+01:00", "port": "a\"b\\c\u000ad", "address": 1, "id": 14972, )"
           R"("ch1.temp": 25.3, "ch1.open": false, "ch2.temp": null, "ch2.open": true, "module.temp": -0.5, )"
           R"("module.open": false, "status": "ok", "response_ms": 30})";
}

void TstSampleJson::rowsAsWritten()
{
    QFETCH(QString, kind);
    QFETCH(QString, row);
    Sample s = answered();
    // The table passes a word rather than a Sample, and the word picks the changes made to the
    // common record; "answered" needs none.
    if (kind == "silent") {
        s.id.reset();
        s.ch1 = s.ch2 = s.module = Reading();
        s.status = status::NoAnswer;
        s.error = "no answer from address 1";
        s.responseMs.reset();
    } else if (kind == "port") {
        s.port = "a\"b\\c\nd";
    }
    QCOMPARE(QString::fromStdString(json::row(s)), row);
}

void TstSampleJson::originReadBack_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("address");
    QTest::addColumn<qint64>("id"); // -1: not known; -2: not a row
    Sample s = answered();
    s.address = 7;
    QTest::newRow("with its ID") << QString::fromStdString(json::row(s)) << 7 << qint64(14972);
    s.id.reset();
    QTest::newRow("ID not known yet") << QString::fromStdString(json::row(s)) << 7 << qint64(-1);
    // If its quotes were not escaped, this name would end its own string and add a second address
    // and ID. The reader must still report address 7 and no ID, not 9 and 5.
    s.port = R"(x", "address": 9, "id": 5, "y": ")";
    QTest::newRow("a port name that poses as keys") << QString::fromStdString(json::row(s)) << 7 << qint64(-1);
    QTest::newRow("not an object") << "[1, 2]" << 0 << qint64(-2);
    // A line that stops in the middle is no row at all, even though its beginning is well formed.
    QTest::newRow("cut off") << R"({"time": "2026-12-31T12:07:07.123+01:00", "port": "CO)" << 0 << qint64(-2);
    // The address is required, whereas a row without a known ID is still accepted.
    QTest::newRow("no address") << R"({"id": 5})" << 0 << qint64(-2);
    QTest::newRow("an address that is not a number") << R"({"address": "1"})" << 0 << qint64(-2);
}

void TstSampleJson::originReadBack()
{
    QFETCH(QString, row);
    QFETCH(int, address);
    QFETCH(qint64, id);
    const auto origin = json::originOf(row.toStdString());
    // An ID of -2 in the table means that no origin is expected. The early return then keeps the
    // empty optional from being dereferenced.
    QCOMPARE(origin.has_value(), id != -2);
    if (!origin)
        return;
    QCOMPARE(origin->address, address);
    QCOMPARE(origin->id ? qint64(*origin->id) : qint64(-1), id);
}

void TstSampleJson::stringsAreAlwaysUtf8_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("literal");
    QTest::newRow("Chinese kept") << QByteArray("/dev/串口") << QByteArray("\"/dev/串口\"");
    QTest::newRow("four bytes kept") << QByteArray("\xf0\x9f\x94\x8c") << QByteArray("\"\xf0\x9f\x94\x8c\"");
    QTest::newRow("a lone byte of Latin-1") << QByteArray("/dev/caf\xe9") << QByteArray("\"/dev/caf\\ufffd\"");
    // The literal is split because a \x escape takes in every hex digit that follows, and "b" is
    // one.
    QTest::newRow("a continuation byte alone") << QByteArray("a\x80"
                                                             "b")
                                               << QByteArray("\"a\\ufffdb\"");
    // Each bad byte gets its own replacement: two for this overlong form of "/", three for the
    // surrogate and four for the value past U+10FFFF.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("\"\\ufffd\\ufffd\"");
    QTest::newRow("a surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\"\\ufffd\\ufffd\\ufffd\"");
    QTest::newRow("cut off at the end") << QByteArray("x\xe4\xb8") << QByteArray("\"x\\ufffd\\ufffd\"");
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QByteArray("\"\\ufffd\\ufffd\\ufffd\\ufffd\"");
}

void TstSampleJson::stringsAreAlwaysUtf8()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, literal);
    const std::string out = json::string(std::string_view(text.constData(), std::size_t(text.size())));
    QCOMPARE(QByteArray::fromStdString(out), literal);
    // A strict parser takes every one.
    QJsonParseError error {};
    // The brackets make the literal an array, as QJsonDocument expects an array or object at the
    // top level.
    QJsonDocument::fromJson("[" + QByteArray::fromStdString(out) + "]", &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
}

QTEST_GUILESS_MAIN(TstSampleJson)
#include "tst_sample_json.moc"
