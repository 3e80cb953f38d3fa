// The read and set buttons and the reply cycle on the fake clock, serial layer and form.
// Reply CRCs were computed by an independent CRC-16/MODBUS routine.

#include "AccessRig.h"
#include "FormSetup.h"
#include "Hex.h"
#include "codec/Module1.h"

#include <QtTest>

#include <optional>

using namespace vt58;
using codec::Bytes;
using host::MessageIcon;
using test::controlNamed;
using window::Control;
using window::MainState;
using window::RegisterAccess;

namespace {

using vt58::test::hex;

// Joins the shared fakes to text shorthands, so a test row can give field contents and expected
// results as strings. Tests fill the form with apply, click, advance the fake clock and then look
// at check, logged or snapshot.
struct Rig : test::AccessRig {
    // The base has already built the form here, so lines present at that point are counted and
    // later left out by logged.
    Rig() { startLines = form.monitorLines().size(); }
    // Zero from OpenComm means success. The port opened is number 1, the same one the tests feed
    // and inspect through sio.port(1). closedPort leaves this call out on purpose.
    bool open() { return oComm.OpenComm(1, 9600, 0, 0) == 0; }
    // "name=text" types into a field, "name@n" selects position n of a list.
    void apply(const QStringList& setup) { test::applySetup(form, setup); }
    // The same expressions, checked.
    void check(const QStringList& expected) const
    {
        // QCOMPARE returns from the enclosing function when it fails, which is why check is void.
        // A mismatch therefore ends this loop and is recorded as a failure, but the calling test
        // goes on with its next line.
        for (const QString& s : expected) {
            const test::SetupItem item = test::parseSetup(s);
            if (item.isText)
                QCOMPARE(QString::fromStdString(form.text(item.control)), item.text);
            else
                QCOMPARE(form.selected(item.control), item.position);
        }
    }
    // The module stand-in: every frame written is answered with reply.
    void answerWith(const Bytes& reply)
    {
        // The reply is fed from inside the write call, so it is waiting before click returns, yet
        // it is decoded only once the clock moves. The lambda keeps its own copy of reply because
        // callers pass temporaries. A second call replaces the first answer.
        sio.port(1).onWrite = [this, reply](const Bytes&) { sio.port(1).feed(reply); };
    }
    QStringList logged() const
    {
        // Only lines added since construction are returned, oldest first. A sent frame gives two
        // lines, a label and the hex text, which is why several tests skip the first two with
        // mid(2).
        QStringList out;
        const auto lines = form.monitorLines();
        for (std::size_t i = startLines; i < lines.size(); ++i)
            out << QString::fromStdString(lines[i]);
        return out;
    }
    // Every control's text and selection, to show that nothing changed.
    std::vector<std::pair<std::string, int>> snapshot() const
    {
        // Walks the controls by number, so the Control enumerators must run from 0 to controlCount
        // - 1 without gaps. Text and selection are both kept because a list can change in one and
        // not the other.
        std::vector<std::pair<std::string, int>> s;
        for (int i = 0; i < window::controlCount; ++i)
            s.emplace_back(form.text(Control(i)), form.selected(Control(i)));
        return s;
    }

    // The initializer runs before the constructor body, which then overwrites it with the real
    // count.
    std::size_t startLines = 0;
};

} // namespace

// QtTest pairs a slot with the _data slot of the same name and runs it once per row. The slots
// build their own objects, so kinds, buffers and log lines do not carry over from one row to the
// next.
class TstDeviceAccess : public QObject {
    Q_OBJECT
private slots:
    void buttonSendsFrame_data()
    {
        // The column names and types must match the QFETCH calls in buttonSendsFrame. The kind is
        // what ReplyKind must hold after the click: reads record a nonzero number that later picks
        // the decoder, set commands record 0.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("frame");
        const QStringList at1 = { "Slaveaddr=1" };
        auto with = [&](QStringList more) { return at1 + more; };
        // Read frames hold the address, function 03, the first register, the register count and
        // the CRC with its low byte first. Here register 00 03 is read with a count of 00 01.
        QTest::newRow("baud rate read at 1") << "Command7" << at1 << 10 << "01 03 00 03 00 01 74 0A";
        // With an empty setup the address field keeps its start text, so the frame begins with 00.
        QTest::newRow("baud rate read at the start text 0")
            << "Command7" << QStringList() << 10 << "00 03 00 03 00 01 75 DB";
        QTest::newRow("channel 1 temperature") << "Command8" << at1 << 2 << "01 03 00 28 00 01 04 02";
        QTest::newRow("channel 2 temperature") << "Command9" << at1 << 3 << "01 03 00 29 00 01 55 C2";
        QTest::newRow("both temperatures") << "Command12" << at1 << 6 << "01 03 00 28 00 02 44 03";
        QTest::newRow("channel 1 offset") << "Command2" << at1 << 31 << "01 03 01 F4 00 01 C4 04";
        QTest::newRow("channel 2 offset") << "Command14" << at1 << 32 << "01 03 01 F5 00 01 95 C4";
        QTest::newRow("both offsets") << "Command22" << at1 << 35 << "01 03 01 F4 00 02 84 05";
        QTest::newRow("channel 1 type") << "Command27" << at1 << 20 << "01 03 02 58 00 01 04 61";
        QTest::newRow("channel 2 type") << "Command40" << at1 << 21 << "01 03 02 59 00 01 55 A1";
        QTest::newRow("both types") << "Command11" << at1 << 28 << "01 03 02 58 00 02 44 60";
        QTest::newRow("station address") << "Command20" << at1 << 9 << "01 03 00 01 00 01 D5 CA";
        QTest::newRow("module temperature") << "Command25" << at1 << 8 << "01 03 00 05 00 01 94 0B";
        QTest::newRow("stop bits") << "Command65" << at1 << 50 << "01 03 00 08 00 01 05 C8";
        QTest::newRow("parity") << "Command55" << at1 << 51 << "01 03 00 09 00 01 54 08";
        QTest::newRow("hardware id") << "Command36" << at1 << 11 << "01 03 00 21 00 01 D4 00";
        // Halves go to the even neighbour, so 2.5 and 1.5 both give address 2. Plain rounding up
        // would send the first of them to address 3.
        QTest::newRow("address 2.5 rounds to even 2")
            << "Command7" << QStringList { "Slaveaddr=2.5" } << 10 << "02 03 00 03 00 01 74 39";
        QTest::newRow("address 1.5 rounds to even 2")
            << "Command7" << QStringList { "Slaveaddr=1.5" } << 10 << "02 03 00 03 00 01 74 39";
        QTest::newRow("address with spaces")
            << "Command7" << QStringList { "Slaveaddr= 7 " } << 10 << "07 03 00 03 00 01 74 6C";
        QTest::newRow("address 255") << "Command7" << QStringList { "Slaveaddr=255" } << 10
                                     << "FF 03 00 03 00 01 61 D4";

        QTest::newRow("baud rate set 9600") << "Command6" << with({ "bt@5" }) << 0 << "01 06 00 03 00 05 B9 C9";
        QTest::newRow("stop bits set 2.0") << "Command64" << with({ "usart_stop@2" }) << 0 << "01 06 00 08 00 02 89 C9";
        QTest::newRow("parity set ODD") << "Command60" << with({ "usart_PS@1" }) << 0 << "01 06 00 09 00 01 98 08";
        // An empty selection is position -1, and only its low byte goes into the frame, giving 00
        // FF. Unlike the baud rate, stop bits and parity lists, this one is sent without a
        // selection check.
        QTest::newRow("type set with no selection") << "Command26" << at1 << 0 << "01 06 02 58 00 FF 49 E1";
        // Typing the text of a list entry counts as choosing it: J stands at position 1, so the
        // value sent is 00 01.
        QTest::newRow("type typed as J") << "Command26" << with({ "Array_type_CH1=J" }) << 0
                                         << "01 06 02 58 00 01 C8 61";
        QTest::newRow("channel 2 type set N")
            << "Command41" << with({ "Array_type_CH2@7" }) << 0 << "01 06 02 59 00 07 19 A3";
        // Setting two registers uses function 10 hex: first register 02 58, count 00 02, then 04
        // data bytes, two for each channel.
        QTest::newRow("both types set R and E") << "Command15" << with({ "Array_type_CH1@2", "Array_type_CH2@5" }) << 0
                                                << "01 10 02 58 00 02 04 00 02 00 05 8F 96";
        // Offsets travel as signed tenths in two's complement: -1.5 becomes -15, which is FF F1.
        QTest::newRow("offset set -1.5") << "Command3" << with({ "just1=-1.5" }) << 0 << "01 06 01 F4 FF F1 49 B0";
        // The rounding to even comes after the scaling by ten: 0.25 becomes 2.5 and then 2. In the
        // next row 1.25 becomes 12.5 and then 12, or 0C hex.
        QTest::newRow("offset 0.25 rounds to even 2")
            << "Command3" << with({ "just1=0.25" }) << 0 << "01 06 01 F4 00 02 48 05";
        QTest::newRow("offset 1.25 rounds to even 12")
            << "Command3" << with({ "just1=1.25" }) << 0 << "01 06 01 F4 00 0C C9 C1";
        QTest::newRow("offset -12.8") << "Command3" << with({ "just1=-12.8" }) << 0 << "01 06 01 F4 FF 80 89 94";
        QTest::newRow("channel 2 offset 12.7")
            << "Command13" << with({ "just2=12.7" }) << 0 << "01 06 01 F5 00 7F D9 E4";
        QTest::newRow("both offsets -1.5 and 1.5")
            << "Command19" << with({ "just1=-1.5", "just2=1.5" }) << 0 << "01 10 01 F4 00 02 04 FF F1 00 0F D1 6B";
        // The new station address fills the whole 16-bit value, 300 being 01 2C, while the address
        // that leads the frame is limited to one byte.
        QTest::newRow("station address set 300")
            << "Command21" << with({ "fhGPRSaddr=300" }) << 0 << "01 06 00 01 01 2C D8 47";
        QTest::newRow("station address set 0")
            << "Command21" << with({ "fhGPRSaddr=0" }) << 0 << "01 06 00 01 00 00 D8 0A";
        QTest::newRow("enter settings") << "Command16" << at1 << 0 << "01 06 01 0A 00 01 69 F4";
    }
    void buttonSendsFrame()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, setup);
        QFETCH(int, kind);
        QFETCH(QString, frame);
        Rig r;
        QVERIFY(r.open());
        // No row expects 99, so the comparison below proves that the click itself stored the kind,
        // even where the expected value is 0.
        r.state.ReplyKind = 99;
        r.apply(setup);
        r.form.click(controlNamed(button));
        QCOMPARE(r.sio.port(1).written, hex(frame));
        QCOMPARE(r.state.ReplyKind, kind);
        // The clock has not moved, so only the sending is logged: its label, then the frame in the
        // same hex form as the row.
        QCOMPARE(r.logged(), QStringList({ "发送: ", frame }));
        QVERIFY(r.dialogs.shown.empty());
    }

    void readClearsItsFields_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        // A cleared text field holds one space, not an empty string. The validation rows further
        // down rely on this, since a set command has to refuse such a field.
        QTest::newRow("both temperatures")
            << "Command12" << QStringList { "CH1=1", "CH2=2" } << QStringList { "CH1= ", "CH2= " };
        // Only the field of the channel being read is cleared; just2 keeps its 2.
        QTest::newRow("offset") << "Command2" << QStringList { "just1=1.5", "just2=2" }
                                << QStringList { "just1= ", "just2=2" };
        // Writing a space as the text of this list also drops its selection, so both the text and
        // position -1 are checked.
        QTest::newRow("type list by its text") << "Command27" << QStringList { "Array_type_CH1@3" }
                                               << QStringList { "Array_type_CH1= ", "Array_type_CH1@-1" };
        QTest::newRow("stop bits list by its position")
            << "Command65" << QStringList { "usart_stop@1" } << QStringList { "usart_stop@-1" };
        // The baud rate list and the module temperature keep their old content when a read starts,
        // so without a reply the earlier value stays on show.
        QTest::newRow("baud rate list is left") << "Command7" << QStringList { "bt@3" } << QStringList { "bt@3" };
        QTest::newRow("module temperature is left")
            << "Command25" << QStringList { "NtcTemp=20" } << QStringList { "NtcTemp=20" };
    }
    // No reply comes: what the button cleared stays cleared.
    void readClearsItsFields()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        Rig r;
        QVERIFY(r.open());
        r.apply(before);
        r.form.click(controlNamed(button));
        // Long enough for any waiting receive work to run. The two log lines expected afterwards
        // are those of the sent command, so nothing was logged as received.
        r.clock.advance(2000);
        r.check(after);
        QCOMPARE(r.logged().size(), 2);
    }

    void selectionCheck_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("baud rate") << "Command6";
        QTest::newRow("stop bits") << "Command64";
        QTest::newRow("parity") << "Command60";
    }
    void selectionCheck()
    {
        QFETCH(QString, button);
        Rig r;
        QVERIFY(r.open());
        // A valid address makes the missing selection the only reason for a refusal.
        r.form.type(Control::Slaveaddr, "1");
        // A nonzero kind from an earlier read must survive the refused command, because replies
        // are decoded by the kind last recorded.
        r.state.ReplyKind = 31;
        r.form.click(controlNamed(button));
        QCOMPARE(r.dialogs.shown.size(), 1u);
        QCOMPARE(r.dialogs.shown[0].text, std::string("请先选择\r\n"));
        QCOMPARE(r.dialogs.shown[0].icon, MessageIcon::None);
        QVERIFY(!r.dialogs.shown[0].title);
        QCOMPARE(r.state.ReplyKind, 31);
        QVERIFY(r.sio.port(1).written.empty());
        QVERIFY(r.logged().isEmpty());
    }

    void closedPort_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("after");
        // The expected kind is 10 although nothing is sent: a read records its kind before it
        // finds the port closed.
        QTest::newRow("baud rate read") << "Command7" << QStringList() << 10 << QStringList { "bt@-1" };
        // Clearing also comes before the port check, so both temperatures are lost even though the
        // read fails.
        QTest::newRow("read all clears first")
            << "Command12" << QStringList { "CH1=1", "CH2=2" } << 6 << QStringList { "CH1= ", "CH2= " };
        // A selection is given here because its check comes first; without one the message would
        // be about the selection and not the port.
        QTest::newRow("set after its selection check")
            << "Command6" << QStringList { "bt@5" } << 0 << QStringList { "bt@5" };
    }
    void closedPort()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, setup);
        QFETCH(int, kind);
        QFETCH(QStringList, after);
        // The port is left unopened. The address is typed before the row's setup is applied, so a
        // row could still override it.
        Rig r;
        r.form.type(Control::Slaveaddr, "1");
        r.apply(setup);
        r.form.click(controlNamed(button));
        QCOMPARE(r.dialogs.shown.size(), 1u);
        QCOMPARE(r.dialogs.shown[0].text, std::string("串口未打开!"));
        QCOMPARE(r.dialogs.shown[0].icon, MessageIcon::Information);
        QVERIFY(!r.dialogs.shown[0].title);
        QCOMPARE(r.state.ReplyKind, kind);
        r.check(after);
        QVERIFY(r.logged().isEmpty());
        // The serial layer must not be called at all, which is stricter than finding no bytes
        // written.
        QVERIFY(r.sio.callsOf("sio_write").empty());
    }

    void invalidInputSendsNothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("message");
        const QString addr = "地址须为0~255之间的数值";
        const QString station = "站地址须为0~65535之间的数值";
        const QString ch1 = "CH1偏移值须为-3276.8~3276.7之间的数值";
        const QString ch2 = "CH2偏移值须为-3276.8~3276.7之间的数值";
        // Cut to one byte, 256 would become 0, the Modbus broadcast address, and 300 in the next
        // row would become 44. The range has to be checked before the value is narrowed.
        QTest::newRow("address 256 would reach every module") << "Command7" << QStringList { "Slaveaddr=256" } << addr;
        QTest::newRow("address 300 would reach station 44") << "Command21" << QStringList { "Slaveaddr=300" } << addr;
        // The check applies to the rounded value: 255.5 lies between 255 and 256 and goes to the
        // even 256, which is out of range.
        QTest::newRow("address 255.5 rounds to 256") << "Command7" << QStringList { "Slaveaddr=255.5" } << addr;
        QTest::newRow("address -1") << "Command16" << QStringList { "Slaveaddr=-1" } << addr;
        // The text is a proper number but does not fit a 32-bit integer, so the range test must
        // come before any conversion to one.
        QTest::newRow("address beyond 32 bits") << "Command7" << QStringList { "Slaveaddr=1e10" } << addr;
        // CH1 holds 5 so that the snapshot can show that a refused read does not clear its field.
        QTest::newRow("address of letters") << "Command8" << QStringList { "Slaveaddr=abc", "CH1=5" } << addr;
        QTest::newRow("address cleared to a space") << "Command12" << QStringList { "Slaveaddr= " } << addr;
        QTest::newRow("address with a comma") << "Command7" << QStringList { "Slaveaddr=1,5" } << addr;
        // Both fields are bad, and the message about the address must win.
        QTest::newRow("address checked before the value")
            << "Command3" << QStringList { "Slaveaddr=x", "just1=y" } << addr;
        QTest::newRow("station address left by a read without reply")
            << "Command21" << QStringList { "Slaveaddr=1", "fhGPRSaddr= " } << station;
        QTest::newRow("station address beyond 16 bits")
            << "Command21" << QStringList { "Slaveaddr=1", "fhGPRSaddr=65536" } << station;
        QTest::newRow("station address negative")
            << "Command21" << QStringList { "Slaveaddr=1", "fhGPRSaddr=-1" } << station;
        // The space left by an unanswered read is no number. Taking it as 0 would overwrite the
        // module's offset with zero.
        QTest::newRow("offset left by a read without reply")
            << "Command3" << QStringList { "Slaveaddr=1", "just1= " } << ch1;
        // The limits are those of a signed 16-bit number of tenths: 3276.8 would be 32768, one
        // above the maximum, and -3276.9 in the next row would be -32769, one below the minimum.
        QTest::newRow("offset beyond 16 bits") << "Command3" << QStringList { "Slaveaddr=1", "just1=3276.8" } << ch1;
        QTest::newRow("offset below 16 bits") << "Command13" << QStringList { "Slaveaddr=1", "just2=-3276.9" } << ch2;
        QTest::newRow("second offset of set all")
            << "Command19" << QStringList { "Slaveaddr=1", "just1=1", "just2=1,5" } << ch2;
        // With both offsets bad, channel 1 is reported and there is still just one dialog.
        QTest::newRow("first offset of set all")
            << "Command19" << QStringList { "Slaveaddr=1", "just1=abc", "just2=x" } << ch1;
    }
    void invalidInputSendsNothing()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, setup);
        QFETCH(QString, message);
        Rig r;
        QVERIFY(r.open());
        r.state.ReplyKind = 31;
        r.apply(setup);
        // Taken after the setup, so any difference found later was caused by the click.
        const auto before = r.snapshot();
        r.form.click(controlNamed(button));
        QCOMPARE(r.dialogs.shown.size(), 1u);
        QCOMPARE(QString::fromStdString(r.dialogs.shown[0].text), message);
        QCOMPARE(r.dialogs.shown[0].icon, MessageIcon::Information);
        QVERIFY(!r.dialogs.shown[0].title);
        QVERIFY(r.snapshot() == before);
        QCOMPARE(r.state.ReplyKind, 31);
        QVERIFY(r.sio.port(1).written.empty());
    }

    void otherButtonsAreNotTaken()
    {
        Rig r;
        QVERIFY(r.open());
        // These buttons must pass through the register access code without a frame, a dialog or a
        // change of kind.
        for (auto c : { Control::Command1, Control::Command10, Control::Command23, Control::Command24,
                 Control::cmdOpenPort, Control::cmdClosePort })
            r.form.click(c);
        QVERIFY(r.sio.port(1).written.empty());
        QVERIFY(r.dialogs.shown.empty());
        QCOMPARE(r.state.ReplyKind, 0);
    }

    void replyDecoded_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("lines");
        const QStringList none;
        // Builds the two lines logged for an accepted frame, its label and its hex text. Exception
        // replies add a third line with their meaning.
        auto received = [](const QString& frame, QStringList more = {}) {
            return QStringList { "接收: ", frame } + more;
        };
        // Typed parameters let the rows pass braced lists, which cannot stand directly after the
        // << operator.
        auto row = [&](const char* name, const QString& button, const QStringList& setup, const QString& reply,
                       const QStringList& after,
                       const QStringList& lines) { QTest::newRow(name) << button << setup << reply << after << lines; };
        // The values are signed tenths: 00 FD is 253 and shows 25.3, FF 38 is -200 and shows -20
        // without a decimal part. F8 00 is -2048, which the temperature fields show as an error.
        const QString t253 = "01 03 02 00 FD 79 C5", err = "01 03 02 F8 00 FB 84", m20 = "01 03 02 FF 38 F8 66";
        row("channel 1 at 25.3", "Command8", none, t253, { "CH1=25.3" }, received(t253));
        row("channel 1 sensor error", "Command8", none, err, { "CH1=错误" }, received(err));
        row("channel 1 at -20", "Command8", none, m20, { "CH1=-20" }, received(m20));
        row("channel 2", "Command9", { "CH1=7" }, t253, { "CH2=25.3", "CH1=7" }, received(t253));
        row("module temperature", "Command25", none, m20, { "NtcTemp=-20" }, received(m20));
        row("module sensor error", "Command25", none, err, { "NtcTemp=错误" }, received(err));
        row("both temperatures", "Command12", none, "01 03 04 00 FD FF 38 2B E1", { "CH1=25.3", "CH2=-20" },
            received("01 03 04 00 FD FF 38 2B E1"));
        // The same F8 00 is an ordinary value for an offset, so the error marker must stay tied to
        // the temperature kinds.
        row("offset -204.8 is no error", "Command2", none, err, { "just1=-204.8" }, received(err));
        row("channel 2 offset", "Command14", none, "01 03 02 00 0F F8 40", { "just2=1.5" },
            received("01 03 02 00 0F F8 40"));
        row("both offsets", "Command22", none, "01 03 04 00 0F FF F1 4A 44", { "just1=1.5", "just2=-1.5" },
            received("01 03 04 00 0F FF F1 4A 44"));
        row("both types R and E", "Command11", none, "01 03 04 00 02 00 05 9B F0",
            { "Array_type_CH1@2", "Array_type_CH1=R", "Array_type_CH2@5", "Array_type_CH2=E" },
            received("01 03 04 00 02 00 05 9B F0"));
        // When both types are read, only the low byte of each register counts: 01 02 gives
        // position 2, R, and 00 03 gives position 3, S.
        row("both types take the low bytes", "Command11", none, "01 03 04 01 02 00 03 1A 0E",
            { "Array_type_CH1=R", "Array_type_CH2=S" }, received("01 03 04 01 02 00 03 1A 0E"));
        // A single type read uses the full register instead. 01 02 is 258, beyond the list, so the
        // selection stays empty rather than becoming 2.
        row("channel 1 type 258 is no position", "Command27", { "Array_type_CH1@0" }, "01 03 02 01 02 38 15",
            { "Array_type_CH1@-1", "Array_type_CH1= " }, received("01 03 02 01 02 38 15"));
        row("channel 2 type S", "Command40", none, "01 03 02 00 03 F8 45", { "Array_type_CH2=S" },
            received("01 03 02 00 03 F8 45"));
        row("stop bits 1.5", "Command65", none, "01 03 02 00 01 79 84", { "usart_stop@1" },
            received("01 03 02 00 01 79 84"));
        row("stop bits 3 is no position", "Command65", { "usart_stop@2" }, "01 03 02 00 03 F8 45", { "usart_stop@-1" },
            received("01 03 02 00 03 F8 45"));
        row("parity EVEN", "Command55", none, "01 03 02 00 02 39 85", { "usart_PS@2" },
            received("01 03 02 00 02 39 85"));
        row("baud rate 9600", "Command7", none, "01 03 02 00 05 78 47", { "bt@5" }, received("01 03 02 00 05 78 47"));
        // Value 12 matches no position and the read did not clear the list, so the earlier choice
        // 3 remains. For the stop bits above, the click had already cleared the list, so a bad
        // value leaves it empty.
        row("baud rate 12 leaves the list", "Command7", { "bt@3" }, "01 03 02 00 0C B8 41", { "bt@3" },
            received("01 03 02 00 0C B8 41"));
        row("station address 300", "Command20", none, "01 03 02 01 2C B8 09", { "fhGPRSaddr=300" },
            received("01 03 02 01 2C B8 09"));
        row("hardware id", "Command36", none, "01 03 02 3A 7C AB 05", { "random_ID=14972" },
            received("01 03 02 3A 7C AB 05"));

        // The last CRC byte is 48 where 47 would be right. A dropped frame is not logged either,
        // hence the empty list of lines.
        row("wrong CRC is dropped", "Command7", { "bt@3" }, "01 03 02 00 05 78 48", { "bt@3" }, none);
        row("two bytes are dropped", "Command8", none, "01 03", { "CH1= " }, none);
        // A set command records kind 0, for which the reply goes to the log but to no field.
        row("set command echo is only logged", "Command16", { "CH1=4" }, "01 06 01 0A 00 01 69 F4", { "CH1=4" },
            received("01 06 01 0A 00 01 69 F4"));

        // An exception sets the top bit of the function, 03 becoming 83. Its code 02 sits where a
        // normal reply has its byte count, so it has to be recognised first or the CRC bytes C0 F1
        // would be taken for a temperature.
        row("exception to read all is no temperature", "Command12", none, "01 83 02 C0 F1", { "CH1= ", "CH2= " },
            received("01 83 02 C0 F1", { "02 非法数据地址" }));
        row("exception illegal function", "Command7", { "bt@3" }, "01 83 01 80 F0", { "bt@3" },
            received("01 83 01 80 F0", { "01 非法功能" }));
        row("exception illegal data value", "Command36", none, "01 83 03 01 31", { "random_ID= " },
            received("01 83 03 01 31", { "03 非法数据值" }));
        row("exception device failure", "Command11", none, "01 83 04 40 F3", { "Array_type_CH1@-1" },
            received("01 83 04 40 F3", { "04 从站设备故障" }));
        // Codes without a text of their own are logged as two hex digits.
        row("exception of another code", "Command8", none, "01 83 0B 00 F7", { "CH1= " },
            received("01 83 0B 00 F7", { "异常代码 0B" }));
        // A valid but short reply fills the first channel only. The second keeps the space written
        // by the click, since its bytes never came.
        row("one register to read all leaves channel 2", "Command12", none, t253, { "CH1=25.3", "CH2= " },
            received(t253));
        row("one register to both offsets leaves channel 2", "Command22", none, "01 03 02 00 0F F8 40",
            { "just1=1.5", "just2= " }, received("01 03 02 00 0F F8 40"));
        row("one register to both types leaves channel 2", "Command11", none, "01 03 02 00 03 F8 45",
            { "Array_type_CH1=S", "Array_type_CH2@-1" }, received("01 03 02 00 03 F8 45"));
        // The byte count is 0, so the CRC stands where data would be. Read as a value, 20 F0 would
        // show 843.2.
        row("CRC is not read as a value", "Command8", none, "01 03 00 20 F0", { "CH1= " }, received("01 03 00 20 F0"));
    }
    void replyDecoded()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, setup);
        QFETCH(QString, reply);
        QFETCH(QStringList, after);
        QFETCH(QStringList, lines);
        Rig r;
        QVERIFY(r.open());
        r.form.type(Control::Slaveaddr, "1");
        r.apply(setup);
        r.answerWith(hex(reply));
        r.form.click(controlNamed(button));
        r.clock.advance(1000);
        r.check(after);
        // The first two lines belong to the sent command; the rest must match exactly, so an
        // unexpected extra line also fails the row.
        QCOMPARE(r.logged().mid(2), lines);
    }

    // The window's own rule turns "43000" into "9600"; a one-line stand-in here.
    void baudValue8EndsAt9600()
    {
        Rig r;
        // This only works if the decoder's selection raises SelectionChange, as a user's choice
        // would. Selecting 5 inside the handler cannot loop, because the test for 8 then fails.
        auto rule = r.form.SelectionChange.subscribe([&r](std::string_view name) {
            if (name == window::controlName(Control::bt) && r.form.selected(Control::bt) == 8)
                r.form.setSelected(Control::bt, 5);
        });
        QVERIFY(r.open());
        r.answerWith(hex("01 03 02 00 08 B9 82"));
        r.form.click(Control::Command7);
        r.clock.advance(1000);
        QCOMPARE(r.form.selected(Control::bt), 5);
    }

    // An earlier decode's value is never shown for a later reply that lacks the bytes.
    void displayNeedsItsOwnDecode()
    {
        Rig r;
        QVERIFY(r.open());
        // The first reply leaves a second value, -200 or -20 degrees, that the next decode could
        // wrongly reuse.
        r.answerWith(hex("01 03 04 00 FD FF 38 2B E1"));
        r.form.click(Control::Command12);
        r.clock.advance(1000);
        QCOMPARE(r.form.text(Control::CH2), std::string("-20"));
        // This reply carries one register for a read of two, so only just1 gets a value and just2
        // keeps the space from its clearing.
        r.answerWith(hex("01 03 02 00 0F F8 40"));
        r.form.click(Control::Command22);
        r.clock.advance(1000);
        QCOMPARE(r.form.text(Control::just1), std::string("1.5"));
        QCOMPARE(r.form.text(Control::just2), std::string(" "));
        // ReplyValue is the raw register number, 00 0F or 15, before the division by ten that
        // gives the 1.5 on the form.
        QCOMPARE(r.access.cycle().ReplyValue(), 15.0f);
    }

    void replyTakenOneIntervalAfterTheBurst()
    {
        Rig r;
        std::vector<std::int64_t> commAt;
        auto sub = r.oComm.OnComm.subscribe([&] { commAt.push_back(r.clock.now()); });
        QVERIFY(r.open());
        r.answerWith(hex("01 03 02 00 05 78 47"));
        r.form.click(Control::Command7);
        // Stops at the moment OnComm is raised, so the 299 and 1 below are measured from that
        // event and not from the click.
        QVERIFY(r.clock.advanceUntil([&] { return !commAt.empty(); }, 1000));
        QVERIFY(r.Timer1->enabled());
        r.clock.advance(299);
        QCOMPARE(r.form.selected(Control::bt), -1);
        r.clock.advance(1);
        QCOMPARE(r.form.selected(Control::bt), 5);
        // The timer works as a one-shot: it is switched off once the frame is taken and keeps its
        // interval for the next burst.
        QVERIFY(!r.Timer1->enabled());
        QCOMPARE(r.Timer1->interval(), 300);
        QCOMPARE(commAt.size(), 1u);
        // The stored frame is the complete reply, address and CRC included.
        QCOMPARE(r.access.cycle().RecvFrame(), hex("01 03 02 00 05 78 47"));
    }

    void staleBytesDiscardedBeforeASend_data()
    {
        QTest::addColumn<int>("kindBefore");
        QTest::addColumn<int>("settle");
        QTest::addColumn<bool>("held");
        // Kind -1 keeps the register access from collecting the bytes, so they are still in the
        // receive buffer after a full second.
        QTest::newRow("left after a detection run") << -1 << 1000 << true;
        // After 60 ms the bytes have reached the buffer but the 300 ms wait is not over; after 10
        // ms in the next row they are still in the serial layer. A send must empty both places.
        QTest::newRow("noise just before the command") << 0 << 60 << true;
        QTest::newRow("noise still waiting on the line") << 0 << 10 << false;
    }
    void staleBytesDiscardedBeforeASend()
    {
        QFETCH(int, kindBefore);
        QFETCH(int, settle);
        QFETCH(bool, held);
        Rig r;
        QVERIFY(r.open());
        r.state.ReplyKind = kindBefore;
        r.sio.port(1).feed(hex("00 03 0A 00 01"));
        r.clock.advance(settle);
        // Confirms that the row really puts the old bytes where it claims to before the command is
        // sent.
        QCOMPARE(r.oComm.DataLen() > 0, held);
        r.answerWith(hex("01 03 02 00 05 78 47"));
        r.form.click(Control::Command7);
        r.clock.advance(1000);
        QCOMPARE(r.form.selected(Control::bt), 5);
        // Had the five old bytes stayed in front of the reply, the joined frame would fail its CRC
        // check. They must not show up in the log either.
        QCOMPARE(r.logged().mid(2), QStringList({ "接收: ", "01 03 02 00 05 78 47" }));
    }

    void detectionRunOwnsTheReplies()
    {
        Rig r;
        QVERIFY(r.open());
        // While the kind is -1, incoming bytes belong to the detection run: the timer is not
        // started and all 7 stay in the buffer for it to read.
        r.state.ReplyKind = -1;
        r.sio.port(1).feed(hex("01 03 02 00 05 78 47"));
        r.clock.advance(1000);
        QVERIFY(!r.Timer1->enabled());
        QCOMPARE(r.form.selected(Control::bt), -1);
        QVERIFY(r.logged().isEmpty());
        QCOMPARE(r.oComm.DataLen(), 7);
    }

    void withoutAllowMonitorNothingIsLogged()
    {
        Rig r;
        QVERIFY(r.open());
        // The flag governs logging only; the reply must still be decoded and shown.
        r.state.AllowMonitor = false;
        r.form.type(Control::Slaveaddr, "1");
        r.answerWith(hex("01 03 02 00 FD 79 C5"));
        r.form.click(Control::Command8);
        r.clock.advance(1000);
        QCOMPARE(r.form.text(Control::CH1), std::string("25.3"));
        QVERIFY(r.logged().isEmpty());
    }

    // A late or unsolicited frame is decoded by the kind last recorded.
    void laterBurstDecodedByTheSameKind()
    {
        Rig r;
        QVERIFY(r.open());
        r.answerWith(hex("01 03 02 00 FD 79 C5"));
        r.form.click(Control::Command8);
        r.clock.advance(1000);
        // No button is pressed before this second frame. Decoding leaves ReplyKind at 2, so the
        // frame is again taken as the channel 1 temperature.
        r.sio.port(1).feed(hex("01 03 02 FF 38 F8 66"));
        r.clock.advance(1000);
        QCOMPARE(r.form.text(Control::CH1), std::string("-20"));
        QCOMPARE(r.state.ReplyKind, 2);
    }

    void releasedAccessLeavesTheTimer()
    {
        // Built by hand so that the access object can be destroyed while the form, timer and port
        // live on. It is declared after everything it refers to, so it would also be destroyed
        // first at scope end.
        test::FakeClock clock;
        test::FakeSerial sio;
        test::FakeForm form;
        test::FakeDialogs dialogs;
        auto poll = clock.createTimer();
        auto Timer1 = clock.createTimer();
        Timer1->setInterval(300);
        comm::cComm oComm { sio, clock };
        oComm.InitObject(*poll);
        MainState state;
        std::optional<RegisterAccess> access;
        access.emplace(form, oComm, *Timer1, dialogs, state);
        int ticks = 0;
        auto sub = Timer1->Tick.subscribe([&] { ++ticks; });
        // Destroying the object must remove its handlers from the timer, the port and the form.
        // One left behind would run on a dead object.
        access.reset();
        Timer1->setEnabled(true);
        clock.advance(300);
        QCOMPARE(ticks, 1);
        // A live access object would have switched the timer off on this tick, as
        // replyTakenOneIntervalAfterTheBurst shows. Still being enabled means that only the test's
        // own handler ran.
        QVERIFY(Timer1->enabled());
        QCOMPARE(oComm.OnComm.subscriberCount(), 0u);
        // The port was not opened, so a click that still reached the object would show the dialog
        // about the closed port.
        form.click(Control::Command7);
        QVERIFY(dialogs.shown.empty());
    }
};

// No application object or event loop is created, which suffices because time comes from the fake
// clock. The moc include below is needed since the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TstDeviceAccess)
#include "tst_device_access.moc"
