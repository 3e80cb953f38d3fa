// Typed input that is not a usable number, and the tick counter near its sign change and
// its wrap: nothing wrong goes out on the line, and the next good command works.
// Frames and CRCs were computed by an independent CRC-16/MODBUS routine.

#include "AccessRig.h"
#include "Hex.h"
#include "codec/Module1.h"

#include <QtTest>

using namespace vt58;
using codec::Bytes;
using window::Control;

namespace {

using vt58::test::hex;

// Station address 1 typed, as the operator starts.
struct Rig : test::AccessRig {
    // The offset and station rows rely on this address: their expected frames begin with 01. Only
    // the counter test passes a start tick other than 0.
    explicit Rig(std::int64_t startTick = 0)
        : AccessRig(startTick)
    {
        form.type(Control::Slaveaddr, "1");
    }
};

// Compared with the dialog's text in full, so a changed wording or limit in the program has to be
// changed here too.
const QString addressMessage = "地址须为0~255之间的数值";
const QString stationMessage = "站地址须为0~65535之间的数值";
const QString ch1Message = "CH1偏移值须为-3276.8~3276.7之间的数值";

} // namespace

class TstBadInput : public QObject {
    Q_OBJECT
private slots:
    // Each row: the field, the button that reads it, the text typed, and either the frame
    // it must give or the message that refuses it. A good text follows every refusal.
    void typedText_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("button");
        QTest::addColumn<QByteArray>("text");
        // Each row fills either frame or message and leaves the other empty; typedText() picks its
        // branch by whether frame is empty.
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("message");
        const int slave = int(Control::Slaveaddr), read = int(Control::Command7);
        const int just1 = int(Control::just1), set1 = int(Control::Command3);
        const int station = int(Control::fhGPRSaddr), setStation = int(Control::Command21);
        // A very long text with a small value: length alone must not get a number refused or cut
        // short.
        const QByteArray longZeros(100000, '0');

        QTest::newRow("address empty") << slave << read << QByteArray("") << "" << addressMessage;
        // About 10 to the 400th, beyond the largest double (about 1.8e308), though made of plain
        // digits.
        QTest::newRow("address 400 digits") << slave << read << QByteArray(400, '9') << "" << addressMessage;
        QTest::newRow("address beyond double") << slave << read << QByteArray("1e400") << "" << addressMessage;
        QTest::newRow("address nan") << slave << read << QByteArray("nan") << "" << addressMessage;
        QTest::newRow("address inf") << slave << read << QByteArray("inf") << "" << addressMessage;
        QTest::newRow("address hex prefix") << slave << read << QByteArray("0x1") << "" << addressMessage;
        QTest::newRow("address decimal comma") << slave << read << QByteArray("1,0") << "" << addressMessage;
        QTest::newRow("address full-width digits") << slave << read << QByteArray("１") << "" << addressMessage;
        // The length is given because the text would otherwise end at the NUL and be a valid "1".
        // An octal escape takes at most three digits, so the bytes are 31 00 32.
        QTest::newRow("address with a NUL inside") << slave << read << QByteArray("1\0002", 3) << "" << addressMessage;
        QTest::newRow("address two points") << slave << read << QByteArray("1.2.3") << "" << addressMessage;
        QTest::newRow("address sign alone") << slave << read << QByteArray("-") << "" << addressMessage;
        // The limit applies to the rounded value: 255.49 becomes 255, sent as FF, although it is
        // above 255 as typed.
        QTest::newRow("address 255.49 is 255") << slave << read << QByteArray("255.49") << "FF 03 00 03 00 01 61 D4"
                                               << "";
        // Rounds to 0, so the minus sign does not put it below the range.
        QTest::newRow("address -0.4 is 0") << slave << read << QByteArray("-0.4") << "00 03 00 03 00 01 75 DB"
                                           << "";
        QTest::newRow("address after 100000 zeros") << slave << read << (longZeros + "1") << "01 03 00 03 00 01 74 0A"
                                                    << "";

        QTest::newRow("offset empty") << just1 << set1 << QByteArray("") << "" << ch1Message;
        QTest::newRow("offset 400 digits") << just1 << set1 << QByteArray(400, '1') << "" << ch1Message;
        // Finite as a double, but no longer so once multiplied by ten, as offsets are for the
        // frame.
        QTest::newRow("offset largest double")
            << just1 << set1 << QByteArray("1.7976931348623157e308") << "" << ch1Message;
        QTest::newRow("offset -inf") << just1 << set1 << QByteArray("-inf") << "" << ch1Message;
        QTest::newRow("offset decimal comma") << just1 << set1 << QByteArray("1,5") << "" << ch1Message;
        QTest::newRow("offset letters after") << just1 << set1 << QByteArray("1.5abc") << "" << ch1Message;
        // A negative zero still goes out as plain 00 00.
        QTest::newRow("offset -0 is 0") << just1 << set1 << QByteArray("-0") << "01 06 01 F4 00 00 C9 C4"
                                        << "";
        // Offsets travel in tenths as a signed 16-bit number: 3276.7 gives 32767, which is 7F FF.
        QTest::newRow("offset 3276.7 is the top") << just1 << set1 << QByteArray("3276.7") << "01 06 01 F4 7F FF A9 B4"
                                                  << "";
        // The negative side reaches one step further: -32768 is 80 00 in two's complement.
        QTest::newRow("offset -3276.8 is the bottom")
            << just1 << set1 << QByteArray("-3276.8") << "01 06 01 F4 80 00 A8 04"
            << "";
        // 1.5 is 15 tenths, sent as 00 0F.
        QTest::newRow("offset after 100000 zeros") << just1 << set1 << (longZeros + "1.5") << "01 06 01 F4 00 0F 89 C0"
                                                   << "";

        QTest::newRow("station empty") << station << setStation << QByteArray("") << "" << stationMessage;
        // Half-way between two integers; the upper one, 65536, no longer fits in 16 bits.
        QTest::newRow("station 65535.5 rounds to 65536")
            << station << setStation << QByteArray("65535.5") << "" << stationMessage;
        QTest::newRow("station 1e5") << station << setStation << QByteArray("1e5") << "" << stationMessage;
        // Neither 1 nor 1000 may be sent: the comma makes the whole text unusable.
        QTest::newRow("station decimal comma") << station << setStation << QByteArray("1,000") << "" << stationMessage;
        // Sent unsigned and unscaled, so 65535 is FF FF, unlike the signed tenths of the offsets.
        QTest::newRow("station 65535 is the top")
            << station << setStation << QByteArray("65535") << "01 06 00 01 FF FF D9 BA"
            << "";
    }
    void typedText()
    {
        QFETCH(int, field);
        QFETCH(int, button);
        QFETCH(QByteArray, text);
        QFETCH(QString, frame);
        QFETCH(QString, message);
        Rig r;
        QVERIFY(r.oComm.OpenComm(1, 9600, 0, 0) == 0);
        r.form.type(Control(field), text.toStdString());
        r.form.click(Control(button));
        // Refused input shows exactly one message, sends no byte and leaves the typed text in the
        // field.
        if (frame.isEmpty()) {
            QCOMPARE(r.dialogs.shown.size(), 1u);
            QCOMPARE(QString::fromStdString(r.dialogs.shown[0].text), message);
            QVERIFY(r.sio.port(1).written.empty());
            QCOMPARE(r.form.text(Control(field)), text.toStdString());
            // Once the field holds a number, the same button goes out.
            r.form.type(Control(field), "1");
            r.form.click(Control(button));
            // Still one: the count includes the refusal above, so the second click has added no
            // message.
            QCOMPARE(r.dialogs.shown.size(), 1u);
            // The check runs over everything written since the port was opened, so stray bytes
            // before or after the good frame would break the CRC.
            QVERIFY(codec::CheckCRC(r.sio.port(1).written, std::int16_t(r.sio.port(1).written.size())));
        } else {
            QVERIFY(r.dialogs.shown.empty());
            QCOMPARE(r.sio.port(1).written, hex(frame.toLatin1().constData()));
        }
    }

    // The idle gap is measured across the counter's sign change and its wrap: the reply
    // is taken once, 150 ms after the tick that read it, and decoded.
    void tickCounterNearItsLimits_data()
    {
        QTest::addColumn<qint64>("startTick");
        // The read comes at the first poll, 50 ms after the start. Here that is 70 ms before the
        // last tick below 2^31, so the sign changes during the idle wait.
        QTest::newRow("crosses 2^31 between read and idle test") << qint64(0x7FFFFFFF) - 120;
        // Start plus 50 is exactly 0x7FFFFFFF, the last positive value of a signed 32-bit counter.
        QTest::newRow("read at 2^31 - 1") << qint64(0x7FFFFFFF) - 50;
        QTest::newRow("crosses the 2^32 wrap") << qint64(0xFFFFFFFF) - 120;
        QTest::newRow("read at the last tick before the wrap") << qint64(0xFFFFFFFF) - 50;
        // Start plus 50 is 2^32, which a 32-bit counter shows as 0.
        QTest::newRow("read at tick 0 after the wrap") << qint64(0xFFFFFFFF) - 49;
    }
    void tickCounterNearItsLimits()
    {
        QFETCH(qint64, startTick);
        Rig r(startTick);
        int onComm = 0;
        auto sub = r.oComm.OnComm.subscribe([&] { ++onComm; });
        QVERIFY(r.oComm.OpenComm(1, 9600, 0, 0) == 0);
        // The answer is fed during the write itself, so it is already waiting when the first poll
        // comes.
        r.sio.port(1).onWrite = [&](const Bytes&) { r.sio.port(1).feed(hex("01 03 02 00 05 78 47")); };
        r.form.click(Control::Command7);
        r.clock.advance(50); // the first poll tick reads the reply
        QCOMPARE(r.oComm.DataLen(), 7);
        r.clock.advance(100);
        // 150 ms after the start but only 100 ms after the read: the gap has to be longer than 100
        // ms, so this poll does not count as idle.
        QCOMPARE(onComm, 0);
        r.clock.advance(50);
        QCOMPARE(onComm, 1);
        r.clock.advance(300);
        // The data bytes 00 05 of the reply have arrived as the value 5.
        QCOMPARE(r.form.selected(Control::bt), 5);
        r.clock.advance(5000);
        // A difference miscalculated past the limit could report the same bytes again; five more
        // seconds bring no second event.
        QCOMPARE(onComm, 1);
    }
};

QTEST_APPLESS_MAIN(TstBadInput)
#include "tst_badinput.moc"
