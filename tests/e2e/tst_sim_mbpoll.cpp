// The simulator checked by an independent Modbus master: mbpoll on the simulator's terminal.

#include "SimProcess.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using vt58::test::SimProcess;

namespace {
// Keeps its defaults when the run does not finish: the exit code stays -1, so a check for 0 fails,
// and the empty output fails a search for a message. The values follow the order of the printed
// rows.
struct Poll {
    int exitCode = -1;
    QString output;
    QList<int> values;
};

// One mbpoll run at 8N1, PDU addressing (register numbers as the module's table gives them).
Poll mbpoll(const QString& tty, int address, int rate, int reg, int count, const QStringList& writes = {})
{
    // -0 makes mbpoll count registers from 0, so 0x28 goes out as 0x28 and not one lower. -1 asks
    // for a single poll, and -o 0.5 gives up on a silent station after half a second.
    QStringList args { "-m", "rtu", "-b", QString::number(rate), "-P", "none", "-d", "8", "-s", "1", "-a",
        QString::number(address), "-0", "-r", QString::number(reg), "-1", "-o", "0.5", "-q" };
    // For a write the number of values sets how many registers are meant, so the count argument
    // goes unused.
    if (writes.isEmpty())
        args << "-c" << QString::number(count);
    args << tty;
    // Values follow the device, and the -- keeps one that starts with a minus from being taken for
    // an option.
    if (!writes.isEmpty())
        args << "--" << writes;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("mbpoll", args);
    Poll out;
    // False both when mbpoll cannot be started and when it runs past ten seconds; the caller then
    // gets the untouched defaults.
    if (!p.waitForFinished(10000))
        return out;
    out.exitCode = p.exitCode();
    out.output = QString::fromUtf8(p.readAll());
    // Matches a row such as "[40]: 253" and keeps the 253. Just plain digits after the blanks
    // count, so a register is compared as its unsigned 16-bit value.
    static const QRegularExpression row(R"(\[(\d+)\]:\s+(\d+))");
    for (auto it = row.globalMatch(out.output); it.hasNext();)
        out.values << it.next().captured(2).toInt();
    return out;
}

// Turns signed readings into the unsigned words that mbpoll() collects: -110 becomes 65426 and
// -2048 becomes 63488.
QList<int> words(std::initializer_list<int> v)
{
    QList<int> out;
    for (int x : v)
        out << (x & 0xFFFF);
    return out;
}
} // namespace

class TstSimMbpoll : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        QVERIFY(m_config.isValid());
        // Set before a simulator is started, because a child process takes its environment at the
        // start. The folder is shared by the tests of this run, so what one leaves there is seen
        // by the next.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }

    void reads_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("reg");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("channel temperatures by default") << QStringList {} << 1 << 9600 << 0x28 << words({ 253, 265 });
        // Channel 1 is -12.5 + 1.5 = -11.0, sent in tenths as -110. Channel 2 has an offset too,
        // but the open-sensor mark must come through without it.
        QTest::newRow("offset added, open sensor stays -2048")
            << QStringList { "--ch1", "-12.5", "--offset1", "1.5", "--ch2", "open", "--offset2", "2" } << 1 << 9600
            << 0x28 << words({ -110, -2048 });
        // A type can be given by letter or by number; J reads back as 1.
        QTest::newRow("sensor types") << QStringList { "--type1", "J", "--type2", "7" } << 1 << 9600 << 0x258
                                      << words({ 1, 7 });
        QTest::newRow("offsets") << QStringList { "--offset1", "-1.5", "--offset2", "12.7" } << 1 << 9600 << 0x1F4
                                 << words({ -15, 127 });
        // Ten expected words make this a read of registers 0 to 9. The 5 at register 3 is the
        // default baud code, the one that goes with 9600.
        QTest::newRow("probe block from register 0")
            << QStringList {} << 1 << 9600 << 0x0 << words({ 0, 1, 0, 5, 0, 310, 0, 0, 0, 0 });
        QTest::newRow("hardware id") << QStringList { "--id", "0x1234" } << 1 << 9600 << 0x21 << words({ 0x1234 });
        // Baud code 6 stands for 19200, so the master has to poll at that rate and at address 17
        // to be answered.
        QTest::newRow("other station at 19200")
            << QStringList { "--address", "17", "--baud", "6" } << 17 << 19200 << 0x03 << words({ 6 });
    }
    void reads()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(int, address);
        QFETCH(int, rate);
        QFETCH(int, reg);
        QFETCH(QList<int>, expected);
        QTemporaryDir map;
        SimProcess sim(simArgs, map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        // The length of the expected list is also the number of registers asked for.
        const Poll p = mbpoll(sim.ttyPath(), address, rate, reg, int(expected.size()));
        QVERIFY2(p.exitCode == 0, qPrintable(p.output));
        QCOMPARE(p.values, expected);
    }

    void writeSensorTypeAndReadBack()
    {
        QTemporaryDir map;
        SimProcess sim({}, map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        Poll w = mbpoll(sim.ttyPath(), 1, 9600, 0x259, 1, { "5" });
        QVERIFY2(w.exitCode == 0, qPrintable(w.output));
        // Reading from 0x258 takes in both channels, which shows that the write to 0x259 left the
        // first one at 0.
        QCOMPARE(mbpoll(sim.ttyPath(), 1, 9600, 0x258, 2).values, words({ 0, 5 }));
        // Two registers at once go out as function 0x10.
        w = mbpoll(sim.ttyPath(), 1, 9600, 0x1F4, 2, { "15", "65521" });
        QVERIFY2(w.exitCode == 0, qPrintable(w.output));
        // Station 01, function 10, start 01F4, two registers, four data bytes: 000F is 15 and FFF1
        // is 65521, which is -15 as a signed word. The checksum that follows is left out of the
        // match.
        QVERIFY(sim.log().contains("RX 01 10 01 F4 00 02 04 00 0F FF F1"));
        QCOMPARE(mbpoll(sim.ttyPath(), 1, 9600, 0x1F4, 2).values, words({ 15, -15 }));
        // The written words show up as settings: type 5 is E, and the offsets 15 and -15 are
        // tenths, so 1.5 and -1.5.
        QVERIFY(sim.command("show").contains("type2=E offset1=1.5 offset2=-1.5"));
    }

    void exceptions_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<int>("reg");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown register") << QStringList {} << 0x30 << QStringList {} << "Illegal data address";
        // Two registers from 0x2F reach into 0x30, which the row above shows to be unknown; the
        // whole read must be refused.
        QTest::newRow("read spilling past the low block")
            << QStringList {} << 0x2F << QStringList {} << "Illegal data address";
        QTest::newRow("write to a read-only register")
            << QStringList {} << 0x28 << QStringList { "1" } << "Illegal data address";
        QTest::newRow("sensor type above 7") << QStringList {} << 0x258 << QStringList { "8" } << "Illegal data value";
        QTest::newRow("baud code above 11") << QStringList {} << 0x03 << QStringList { "12" } << "Illegal data value";
        QTest::newRow("exception on purpose")
            << QStringList { "--exception", "1" } << 0x28 << QStringList {} << "Illegal function";
    }
    void exceptions()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(int, reg);
        QFETCH(QStringList, writes);
        QFETCH(QString, message);
        QTemporaryDir map;
        SimProcess sim(simArgs, map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        // Reads ask for two registers, which the row at 0x2F depends on. With writes the 1 has no
        // effect.
        const Poll p = mbpoll(sim.ttyPath(), 1, 9600, reg, writes.isEmpty() ? 2 : 1, writes);
        // Not enough alone, since a run that timed out has exit code -1 as well; the message tells
        // a real exception reply from silence.
        QVERIFY(p.exitCode != 0);
        QVERIFY2(p.output.contains(message), qPrintable(p.output));
    }

    void silentAtAnotherRate()
    {
        QTemporaryDir map;
        SimProcess sim({}, map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        // The simulator starts at 9600 by default. A pseudo-terminal passes bytes on whatever the
        // speed settings, so the silence has to come from the simulator comparing the rates.
        const Poll p = mbpoll(sim.ttyPath(), 1, 19200, 0x28, 1);
        QVERIFY(p.exitCode != 0);
        QVERIFY2(p.output.contains("timed out"), qPrintable(p.output));
        QVERIFY(sim.waitForLog("not heard: the line runs at 19200"));
        QVERIFY2(!sim.log().contains("TX"), qPrintable(sim.log()));
    }

    void newRateTakesEffectAfterTheReply()
    {
        QTemporaryDir map;
        SimProcess sim({}, map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        // The acknowledgement still comes at 9600; from then on only 19200 is heard.
        const Poll w = mbpoll(sim.ttyPath(), 1, 9600, 0x03, 1, { "6" });
        QVERIFY2(w.exitCode == 0, qPrintable(w.output + sim.log()));
        // The same read that would have worked before the write must now fail, or the old rate
        // would still be served.
        QVERIFY(mbpoll(sim.ttyPath(), 1, 9600, 0x03, 1).exitCode != 0);
        QCOMPARE(mbpoll(sim.ttyPath(), 1, 19200, 0x03, 1).values, words({ 6 }));
    }

    void runtimeReadingChange()
    {
        QTemporaryDir map;
        SimProcess sim({ "--com", "7" }, map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        QCOMPARE(sim.comName(), QString("COM7"));
        // Both changes are made while the simulator runs, and the read below must return them and
        // not the values it started with.
        QCOMPARE(sim.command("set ch1 -12.5"), QString("ok set ch1 -12.5"));
        QCOMPARE(sim.command("set ch2 open"), QString("ok set ch2 open"));
        // Through the published link, as the tool opens it.
        QCOMPARE(mbpoll(map.path() + "/COM7", 1, 9600, 0x28, 2).values, words({ -125, -2048 }));
    }

private:
    QTemporaryDir m_config;
};

// Runs without a GUI application, so no display is needed. The moc include after it is required
// because the Q_OBJECT class lives in a .cpp file.
QTEST_GUILESS_MAIN(TstSimMbpoll)
#include "tst_sim_mbpoll.moc"
