// vt58ctl write against the simulator's request handler on the fake clock: values checked
// first, the request shapes, the read-back, and line changes followed.

#include "CtlRig.h"
#include "Write.h"
#include "comm/Global.h"

#include <QtTest>

using namespace vt58;
using namespace vt58::test;
using codec::Bytes;

// exactTenthsInAnyDecimalForm calls the parser directly; the other tests pass a whole command line
// to Rig::run and judge it by the exit code, the printed text, the requests sent and the
// simulator's registers. The slots ending in _data are not tests: Qt Test calls them to fill the
// table for the slot of the same name, which then runs once per row. A test that needs a module
// builds its own Rig, so written values do not carry over.
class TstCtlWrite : public QObject {
    Q_OBJECT
private slots:
    void writeChecksEveryValueBeforeSending_data();
    void writeChecksEveryValueBeforeSending();
    void exactTenthsInAnyDecimalForm_data();
    void exactTenthsInAnyDecimalForm();
    void writeSendsPairsTogetherAndReadsBack();
    void readBackThatDiffersExitsSix();
    void lineChangeIsReadBackAtTheNewSettings();
    void lostReplyToALineChangeIsFoundAtTheNewSettings();
};

void TstCtlWrite::writeChecksEveryValueBeforeSending_data()
{
    QTest::addColumn<QStringList>("assignments");
    QTest::addColumn<QString>("why");
    // The good assignment comes first, so a command that checked and sent one at a time would
    // already have changed ch1.type before it met the bad offset.
    QTest::newRow("one bad offset among good ones") << QStringList { "ch1.type=J", "ch1.offset=13" } << "";
    QTest::newRow("unknown field") << QStringList { "ch3.type=J" } << "";
    QTest::newRow("read-only field") << QStringList { "id=7" } << "";
    QTest::newRow("given twice") << QStringList { "ch1.type=J", "ch1.type=K" } << "";
    QTest::newRow("no value") << QStringList { "ch1.type" } << "";
    QTest::newRow("baud the PC cannot follow") << QStringList { "baud=56000" } << "";
    QTest::newRow("offset finer than tenths, nearest named")
        << QStringList { "ch1.offset=-0.05" } << "the nearest values it holds are -0.1 and 0.0";
    // Within any rounding bound of a tenth, yet not one: the module would verify as 0.1.
    QTest::newRow("a millionth above a tenth")
        << QStringList { "ch1.offset=0.1000001" } << "the nearest values it holds are 0.1 and 0.2";
    QTest::newRow("a ten-billionth below a tenth")
        << QStringList { "ch1.offset=0.0999999999" } << "the nearest values it holds are 0.0 and 0.1";
    // 1.000001e-1 is the same number as 0.1000001 above, so the exponent form must meet the same
    // exact check.
    QTest::newRow("the same in an exponent") << QStringList { "ch2.offset=1.000001e-1" } << "0.1 and 0.2";
}

void TstCtlWrite::exactTenthsInAnyDecimalForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("raw");
    QTest::newRow("trailing zeros") << "0.1000000" << 1;
    QTest::newRow("exponent") << "1e-1" << 1;
    QTest::newRow("negative, exponent") << "-12.0E-1" << -12;
    // 0.0127e3 is 12.7, so the decimal point moves past digits already read and the result is 127
    // tenths.
    QTest::newRow("exponent that shifts left") << "0.0127e3" << 127;
    QTest::newRow("whole") << "-12" << -120;
}

void TstCtlWrite::exactTenthsInAnyDecimalForm()
{
    QFETCH(QString, text);
    QFETCH(int, raw);
    std::vector<ctl::Assignment> as;
    const auto error = ctl::parseAssignments({ "ch1.offset=" + text.toStdString() }, as);
    QVERIFY2(!error, error ? error->c_str() : "");
    // A negative offset is held as 16-bit two's complement: -12 tenths becomes 0xFFF4 and -120
    // becomes 0xFF88.
    QCOMPARE(as.front().raw, std::uint16_t(raw & 0xFFFF));
}

void TstCtlWrite::writeChecksEveryValueBeforeSending()
{
    QFETCH(QStringList, assignments);
    QFETCH(QString, why);
    Rig r;
    std::vector<std::string> args = { "write", "--port", "COM1" };
    for (const auto& a : assignments)
        args.push_back(a.toStdString());
    QCOMPARE(r.run(args), master::exitcode::Usage);
    // The port must not even be opened, which is stricter than sending no request.
    QVERIFY(r.sio.callsOf("sio_open").empty());
    QVERIFY(oneLine(r.errText()));
    QVERIFY(r.errText().contains("nothing was sent"));
    QVERIFY2(r.errText().contains(why), qPrintable(r.errText()));
}

void TstCtlWrite::writeSendsPairsTogetherAndReadsBack()
{
    Rig r;
    QCOMPARE(r.run({ "write", "ch2.type=E", "ch1.type=J", "ch1.offset=-1.5", "--port", "COM1", "--settings-mode" }), 0);
    // The two types share one request although ch2 was given first; the values go out in channel
    // order, 1 for J and then 5 for E. The offset -1.5 is -15 tenths, sent as FF F1. Both reads
    // come after the last write.
    QCOMPARE(r.requestTexts(),
        (QStringList { "01 06 01 0A 00 01", "01 10 02 58 00 02 04 00 01 00 05", "01 06 01 F4 FF F1",
            "01 03 01 F4 00 01", "01 03 02 58 00 02" }));
    QCOMPARE(r.bank.sensorType[0], 1);
    QCOMPARE(r.bank.offset[0], std::int16_t(-15));
    QVERIFY(r.bank.settingsMode);
    QVERIFY(r.outText().contains("verified"));
}

void TstCtlWrite::readBackThatDiffersExitsSix()
{
    Rig r;
    // The simulator drops the write and still holds K, so only the read-back can show that nothing
    // changed.
    r.behaviour.ignoreWrites = true;
    QCOMPARE(r.run({ "write", "ch1.type=J", "--port", "COM1" }), master::exitcode::Mismatch);
    QVERIFY(oneLine(r.errText()));
    QVERIFY(r.errText().contains("ch1.type wrote J, reads K"));
    QVERIFY(r.outText().contains("DIFFERS"));
}

void TstCtlWrite::lineChangeIsReadBackAtTheNewSettings()
{
    Rig r;
    QCOMPARE(r.run({ "write", "address=9", "baud=19200", "--port", "COM1" }), 0);
    // The module answers each at the old settings; the read-back goes to the new address.
    QCOMPARE(r.requestTexts(), (QStringList { "01 06 00 01 00 09", "09 06 00 03 00 06", "09 03 00 01 00 03" }));
    // The port must have followed to 19200 as well, or the read-back would run at a rate the
    // module has left.
    QCOMPARE(r.sio.port(1).baudCode, std::int32_t(comm::BaudToCode(19200)));
    QVERIFY(r.errText().contains("--address 9 --baud 19200"));
}

void TstCtlWrite::lostReplyToALineChangeIsFoundAtTheNewSettings()
{
    Rig r;
    // The module takes the address but its reply is lost.
    r.respond = [&r](const Bytes& f) -> std::optional<Bytes> {
        // The handler runs before the reply is dropped, so the bank already has address 4. Only
        // function 06 loses its reply; the read that looks for the module at its new address is
        // answered.
        auto reply = r.handler.handle(f);
        if (f[1] == 0x06)
            return std::nullopt;
        return reply;
    };
    QCOMPARE(r.run({ "write", "address=4", "--port", "COM1", "--retries", "0" }), 0);
    QVERIFY(r.errText().contains("was lost"));
    QCOMPARE(r.bank.line.address, 4);
}

QTEST_APPLESS_MAIN(TstCtlWrite)
#include "tst_ctl_write.moc"
