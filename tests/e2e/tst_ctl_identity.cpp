// vt58ctl watch and line against the real simulator while modules are taken off and put on:
// each module is told by its hardware ID, not only by its silence.

#include "Broker.h"
#include "CtlProcess.h"
#include "Pty.h"
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using vt58::test::Broker;
using vt58::test::CtlChild;
using vt58::test::PrivatePortMap;
using vt58::test::SimProcess;
using vt58::test::Subscriber;

namespace {
// Writes the text to p.ini in the given directory and returns its path. The name is fixed, so a
// second call with the same directory replaces the first profile. The file is closed on return,
// before the tool that reads it starts.
QString profile(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath("p.ini");
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text);
    return path;
}

// Counts newlines less one for the header, so a header and one verdict, two newlines, give 1. A
// file that can't be opened gives -1, and so does an empty one.
int reportRows(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return int(f.readAll().count('\n')) - 1;
}
} // namespace

// Each test starts its own simulator on a private port map, then the tool, and waits for output
// about the first module before changing anything. It stops the tool with interrupt(), whose
// result is the exit code, and only then checks the whole output.
class TstCtlIdentity : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(!qEnvironmentVariable("VT58_CTL").isEmpty()); }
    void watchStartsANewSeriesForASwappedModule();
    void watchPublishesASwappedModuleUnderItsId();
    void lineGivesAModuleThatKeepsItsRateOneVerdict();
    void lineConfiguresAModuleSwappedQuickerThanItsProbe();
};

void TstCtlIdentity::watchStartsANewSeriesForASwappedModule()
{
    PrivatePortMap map;
    SimProcess sim({ "--com", "1", "--quiet", "--modules", "1:111,2:222" }, QString::fromStdString(map.path()));
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    CtlChild watch({ "watch", "-p", "COM1", "-a", "1,2", "-i", "0.2", "-f", "csv", "--retries", "0" });
    // The old module must have answered before the swap, or there would be no earlier ID for the
    // "was 222" message.
    QVERIFY(watch.waitFor(QRegularExpression(",COM1,2,222,.*,ok,")));
    QCOMPARE(sim.command("remove 2"), QString("ok remove 2"));
    QCOMPARE(sim.command("add 2:999"), QString("ok add 2:999"));
    QVERIFY2(watch.waitFor(QRegularExpression(",COM1,2,999,.*,ok,")), qPrintable(watch.out()));
    QVERIFY(watch.waitFor(QRegularExpression("address 2 now answers with ID 999 \\(was 222\\)"), true));
    QCOMPARE(watch.interrupt(), 0);
    // After the first sample of the new module, none under the old one's ID.
    const QString after = watch.out().mid(watch.out().indexOf(QRegularExpression(",COM1,2,999,")));
    // The wait for a 999 row has already succeeded, so indexOf finds one and the text checked
    // starts there.
    QVERIFY2(!after.contains(",COM1,2,222,"), qPrintable(watch.out()));
}

void TstCtlIdentity::watchPublishesASwappedModuleUnderItsId()
{
    QTemporaryDir dir;
    // Set before the children start, since a process gets its environment when it is started.
    qputenv("XDG_STATE_HOME", dir.path().toUtf8());
    PrivatePortMap map;
    SimProcess sim({ "--com", "1", "--quiet", "--modules", "1:111,2:222" }, QString::fromStdString(map.path()));
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    Broker broker;
    QVERIFY2(broker.started(), qPrintable(broker.error()));
    // Subscribed before watch starts, so that its first samples are not missed.
    Subscriber sub(broker, "vt58-test/#");
    QVERIFY(sub.subscribed());
    CtlChild watch({ "watch", "-p", "COM1", "-a", "1,2", "-i", "0.2", "--retries", "0", "--mqtt", broker.url(),
        "--mqtt-topic", "vt58-test" });
    QVERIFY2(sub.waitFor(1, "vt58-test/222/sample"), qPrintable(watch.err()));
    QCOMPARE(sim.command("remove 2"), QString("ok remove 2"));
    QCOMPARE(sim.command("add 2:999"), QString("ok add 2:999"));
    QVERIFY2(sub.waitFor(1, "vt58-test/999/sample", 20000), qPrintable(watch.err()));
    QCOMPARE(watch.interrupt(), 0);
    // Later tests would otherwise hand their children a directory that is removed when this test
    // returns.
    qunsetenv("XDG_STATE_HOME");
    for (const auto& m : sub.messages("vt58-test/999/sample"))
        QVERIFY2(m.payload.contains("\"id\": 999") && m.payload.contains("\"address\": 2"), m.payload.constData());
    // Nothing under the old ID once the new one was published.
    const auto all = sub.messages();
    const auto first = std::find_if(all.begin(), all.end(), [](const auto& m) { return m.topic.contains("/999/"); });
    // Only samples with status ok count against the old ID; one with another status may still
    // follow the first 999 message.
    QVERIFY(std::none_of(first, all.end(),
        [](const auto& m) { return m.topic == "vt58-test/222/sample" && m.payload.contains("\"status\": \"ok\""); }));
}

void TstCtlIdentity::lineGivesAModuleThatKeepsItsRateOneVerdict()
{
    QTemporaryDir dir;
    const QString report = dir.filePath("r.csv");
    PrivatePortMap map;
    // Runs without --quiet, unlike the other tests here, because the probes are counted in the
    // simulator's log.
    SimProcess sim({ "--com", "4" }, QString::fromStdString(map.path()));
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    // Set before line starts, so the profile's baud=19200 never takes effect and the module stays
    // at its old rate with a FAIL.
    QCOMPARE(sim.command("set ignore-writes on"), QString("ok set ignore-writes on"));
    CtlChild line({ "line", profile(dir, "[module]\nbaud=19200\nch1.type=J\n"), "-p", "COM4", "--report", report });
    QVERIFY2(line.waitFor(QRegularExpression("^FAIL 14972: ", QRegularExpression::MultilineOption)),
        qPrintable(line.out() + line.err()));
    // Beyond the three seconds in which it was failed again: a dozen probes more.
    const int heard = int(sim.log().count("RX 00 03 00 21 00 01"));
    QDeadlineTimer deadline(30000);
    // Counts from the number at the verdict: with 5 heard by then, the loop runs until 17 or the
    // deadline.
    while (sim.log().count("RX 00 03 00 21 00 01") < heard + 12 && !deadline.hasExpired())
        QTest::qWait(50);
    // Exit code 6 goes with the failed module; the test below, where both modules pass, expects 0.
    QCOMPARE(line.interrupt(), 6);
    QCOMPARE(line.out().count(QRegularExpression("^(PASS|FAIL) ", QRegularExpression::MultilineOption)), 1);
    QVERIFY2(!line.err().contains("taken off"), qPrintable(line.err()));
    QVERIFY(line.err().contains("0 passed, 1 failed"));
    QCOMPARE(reportRows(report), 1);
}

void TstCtlIdentity::lineConfiguresAModuleSwappedQuickerThanItsProbe()
{
    QTemporaryDir dir;
    const QString report = dir.filePath("r.csv");
    PrivatePortMap map;
    SimProcess sim({ "--com", "5", "--quiet", "--id", "101" }, QString::fromStdString(map.path()));
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    CtlChild line({ "line", profile(dir, "[module]\nch1.type=J\n"), "-p", "COM5", "--report", report });
    // The newline in the pattern makes the wait last until the verdict line is complete.
    QVERIFY2(line.waitFor(QRegularExpression("PASS 101\n")), qPrintable(line.out() + line.err()));
    QCOMPARE(sim.command("remove 1"), QString("ok remove 1"));
    // The swap itself: 0.4 s without a module, shorter than a probe and the pause after it, so
    // that no two probes in a row go unanswered.
    QTest::qWait(400);
    QCOMPARE(sim.command("add 1:102"), QString("ok add 1:102"));
    QVERIFY2(line.waitFor(QRegularExpression("PASS 102\n")), qPrintable(line.out() + line.err()));
    // Asks the simulator itself, so that PASS 102 is backed by the setting in the new module.
    QVERIFY(sim.command("show").contains("type1=J"));
    QCOMPARE(line.interrupt(), 0);
    // One row for each ID, though both modules sat at address 1.
    QCOMPARE(reportRows(report), 2);
}

QTEST_GUILESS_MAIN(TstCtlIdentity)
#include "tst_ctl_identity.moc"
