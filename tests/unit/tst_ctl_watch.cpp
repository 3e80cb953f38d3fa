// vt58ctl watch on the fake clock: samples on the interval's slots, a round that runs late, a
// port that goes away and comes back, several modules, the log's one layout.

#include "CtlRig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

using namespace vt58;
using namespace vt58::test;
using codec::Bytes;

namespace {
// Runs vt58ctl watch on a fake clock and checks when it sends, what it logs and when it reads a
// module's ID again. Most tests set the rig's respond hook, which sees each request frame and
// either returns a reply or nothing, for silence; a frame whose fourth byte is 0x05 is the first
// of a sample's two reads and so marks its start. After the run the rows come from the log through
// this helper, or from stdout, and are compared with the request and port calls the rig recorded.
std::vector<std::string> rowsOf(const std::string& file)
{
    std::ifstream in(file);
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);)
        rows.push_back(line);
    return rows;
}

// Spelled out here and not taken from the program's own constant, so a change to the layout fails
// these tests.
const QString Header
    = "time,port,address,id,ch1.temp,ch2.temp,module.temp,ch1.raw,ch2.raw,module.raw,status,response_ms";
} // namespace

class TstCtlWatch : public QObject {
    Q_OBJECT
private slots:
    void watchSamplesOnItsIntervalAndCountsLosses();
    void aLogThatCannotBeWrittenStopsBeforeSending();
    void aLogOfAnotherLayoutIsRefused();
    void aRoundPastItsSlotIsFollowedAtOnceWithoutABurst();
    void aLostPortGivesARowPerSlotAndIsOpenedAgainEachSecond();
    void severalModulesInTurnWithinEachSlot();
    void jsonKeepsReadsConvention();
    void aSwappedModuleStartsANewSeries_data();
    void aSwappedModuleStartsANewSeries();
};

void TstCtlWatch::watchSamplesOnItsIntervalAndCountsLosses()
{
    QTemporaryDir dir;
    const std::string csv = dir.filePath("log.csv").toStdString();
    Rig r;
    // An open circuit is logged as the word "open" in the temperature column and as -2048 in the
    // raw one.
    r.bank.channel[0] = sim::RegisterBank::OpenCircuit;
    std::vector<std::int64_t> samplesAt;
    r.respond = [&](const Bytes& f) -> std::optional<Bytes> {
        if (f[3] == 0x05)
            samplesAt.push_back(r.clock.now());
        // The third sample's first read goes unanswered, retries included.
        if (samplesAt.size() == 3 && f[3] == 0x05)
            return std::nullopt;
        return r.handler.handle(f);
    };
    // A retry would send the first read again, be noted as a fourth sample and get an answer, so
    // the third sample would not be lost.
    QCOMPARE(
        r.run({ "watch", "--port", "COM1", "--count", "4", "--interval", "2", "--csv", csv, "--retries", "0" }), 0);
    // Slots are counted from the start: the miss at 4000 does not shift the sample at 6000.
    QCOMPARE(samplesAt, (std::vector<std::int64_t> { 0, 2000, 4000, 6000 }));
    const auto rows = rowsOf(csv);
    QCOMPARE(rows.size(), std::size_t(5));
    QCOMPARE(QString::fromStdString(rows[0]), Header);
    QVERIFY2(QString::fromStdString(rows[1]).startsWith(
                 "1970-01-01T00:00:00.000+00:00,COM1,1,14972,open,26.5,31.0,-2048,265,310,ok,"),
        rows[1].c_str());
    // A missed row keeps the ID known from the rows before it; only the six readings and the
    // response time are empty.
    QCOMPARE(QString::fromStdString(rows[3]), QString("1970-01-01T00:00:04.000+00:00,COM1,1,14972,,,,,,,no answer,"));
    // The ID is read with the first answer, and again after the miss.
    QCOMPARE(r.requestTexts().count("01 03 00 21 00 09"), 2);
    // Three full samples of two requests and one given up after its first make 7 frames, 6 of them
    // answered; 1 of 7 is 14.3 %.
    QVERIFY(r.errText().contains("4 samples; frames sent 7, answered 6, lost 1 (14.3 %)"));
    // stdout in CSV has the same layout.
    Rig csvOut;
    QCOMPARE(csvOut.run({ "watch", "-p", "COM1", "-n", "1", "-f", "csv" }), 0);
    QVERIFY(csvOut.outText().startsWith(Header + "\n1970-01-01T00:00:00.000+00:00,COM1,1,14972,25.3,26.5,31.0,"));
}

void TstCtlWatch::aLogThatCannotBeWrittenStopsBeforeSending()
{
    QTemporaryDir dir;
    Rig r;
    // The log's path is a folder, which cannot be opened for writing.
    QCOMPARE(r.run({ "watch", "--port", "COM1", "--count", "1", "--csv", dir.path().toStdString() }),
        master::exitcode::FileError);
    QVERIFY(r.sio.callsOf("sio_open").empty());
    QVERIFY(oneLine(r.errText()));
}

void TstCtlWatch::aLogOfAnotherLayoutIsRefused()
{
    QTemporaryDir dir;
    const std::string csv = dir.filePath("old.csv").toStdString();
    const std::string old = "time,ch1.raw,ch1.temp,ch2.raw,ch2.temp,module.raw,module.temp,status,response_ms";
    std::ofstream(csv) << old << "\n2026-12-31T06:55:59.058+00:00,253,25.3,265,26.5,310,31.0,ok,30\n";
    Rig r;
    // Refused as a usage error, unlike the log that cannot be written, and before the port is
    // opened.
    QCOMPARE(r.run({ "watch", "--port", "COM1", "--count", "1", "--csv", csv }), master::exitcode::Usage);
    QVERIFY(oneLine(r.errText()));
    QVERIFY(r.errText().contains(QString::fromStdString(old)) && r.errText().contains(Header));
    QVERIFY(r.sio.callsOf("sio_open").empty());
    // The old first line and its one row: nothing was appended.
    QCOMPARE(rowsOf(csv).size(), std::size_t(2));
}

void TstCtlWatch::aRoundPastItsSlotIsFollowedAtOnceWithoutABurst()
{
    Rig r;
    r.turnaroundMs = 1500; // each sample takes two replies of 1.5 s, past its 2 s slot
    std::vector<std::int64_t> samplesAt;
    std::vector<std::int64_t> repliedAt;
    r.respond = [&](const Bytes& f) -> std::optional<Bytes> {
        if (f[3] == 0x05)
            samplesAt.push_back(r.clock.now());
        auto reply = r.handler.handle(f);
        // Notes when the reply will have arrived in full: the turnaround, about a millisecond for
        // each byte and one more.
        r.clock.after(r.turnaroundMs + std::int64_t(reply->size()) + 1, [&] { repliedAt.push_back(r.clock.now()); });
        return reply;
    };
    // The timeout of 2 s is above the 1.5 s turnaround; with a shorter one these slow replies
    // would count as lost.
    QCOMPARE(r.run({ "watch", "-p", "COM1", "-n", "3", "-i", "2", "-t", "2000" }), 0);
    QCOMPARE(samplesAt.size(), std::size_t(3));
    // Each round starts at once when the one before has its last reply, neither later at the next
    // free slot nor in a burst.
    QCOMPARE(repliedAt.size(), std::size_t(6));
    // Replies 0 and 1 belong to the first round, 2 and 3 to the second. The first round ends just
    // after 3 s, so waiting for the free slot at 4 s would miss the 20 ms window by far.
    QVERIFY2(samplesAt[1] - repliedAt[1] >= 0 && samplesAt[1] - repliedAt[1] < 20,
        qPrintable(QString::number(samplesAt[1] - repliedAt[1])));
    QVERIFY(samplesAt[2] - repliedAt[3] >= 0 && samplesAt[2] - repliedAt[3] < 20);
}

void TstCtlWatch::aLostPortGivesARowPerSlotAndIsOpenedAgainEachSecond()
{
    QTemporaryDir dir;
    const std::string csv = dir.filePath("log.csv").toStdString();
    Rig r;
    int samples = 0;
    r.respond = [&](const Bytes& f) -> std::optional<Bytes> {
        // The counter moves only on a sample's first read, because the second condition is
        // evaluated only when the first holds.
        if (f[3] == 0x05 && ++samples == 2) {
            // Unplugged during the second sample; back a little before the fourth slot.
            FakePort& port = r.sio.port(1);
            port.hungUp = true;
            port.exists = false;
            // Counted from the second sample at 2 s, this brings the port back at about 5.5 s, in
            // time for the slot at 6 s.
            r.clock.after(3500, [&port] {
                port.exists = true;
                port.hungUp = port.lostSeen = false;
            });
            return std::nullopt;
        }
        return r.handler.handle(f);
    };
    // Five opens are expected below: the one at the start, three that fail while the port is away
    // and one that succeeds.
    QCOMPARE(r.run({ "watch", "-p", "COM1", "-n", "4", "-i", "2", "--csv", csv }), 0);
    const auto rows = rowsOf(csv);
    QCOMPARE(rows.size(), std::size_t(5));
    QVERIFY(QString::fromStdString(rows[1]).contains(",COM1,1,14972,25.3,"));
    QVERIFY2(QString::fromStdString(rows[2]).startsWith("1970-01-01T00:00:02.000+00:00,COM1,1,14972,,,,,,,port lost,"),
        rows[2].c_str());
    // The sample during which the port was lost still has its ID; the next one has none, since the
    // ID is forgotten with the port.
    QVERIFY(QString::fromStdString(rows[3]).startsWith("1970-01-01T00:00:04.000+00:00,COM1,1,,,,,,,,port lost,"));
    QVERIFY(QString::fromStdString(rows[4]).startsWith("1970-01-01T00:00:06.000+00:00,COM1,1,14972,25.3,"));
    // The first open, then one a second from the loss until it opens again.
    QCOMPARE(r.sio.callsOf("sio_open").size(), std::size_t(5));
    // The ID is read again once the port is back: another module may answer there now.
    QCOMPARE(r.requestTexts().count("01 03 00 21 00 09"), 2);
    QVERIFY(r.errText().contains("4 samples;"));
}

void TstCtlWatch::severalModulesInTurnWithinEachSlot()
{
    QTemporaryDir dir;
    const std::string csv = dir.filePath("log.csv").toStdString();
    Rig r;
    // The rig's module answers at address 1 only, so each round gives one good row and one miss:
    // four rows and the header.
    QCOMPARE(r.run({ "watch", "-p", "COM1", "-a", "1,2", "-n", "2", "-i", "1", "--csv", csv, "--retries", "0" }), 0);
    const auto rows = rowsOf(csv);
    QCOMPARE(rows.size(), std::size_t(5));
    QVERIFY(QString::fromStdString(rows[1]).contains(",COM1,1,14972,25.3,"));
    QVERIFY(QString::fromStdString(rows[2]).contains(",COM1,2,,,,,,,,no answer,"));
    // The silence at address 2 does not push the second round off its slot at 1 s.
    QVERIFY(QString::fromStdString(rows[3]).startsWith("1970-01-01T00:00:01.000+00:00,COM1,1,"));
    QVERIFY(QString::fromStdString(rows[4]).contains(",COM1,2,,,,,,,,no answer,"));
    // The table still goes to stdout while the log is written, and names the address because there
    // are several.
    QVERIFY(r.outText().contains("  address 2  no answer\n"));
    // A list goes with watch only.
    Rig read;
    QCOMPARE(read.run({ "read", "-p", "COM1", "-a", "1,2" }), master::exitcode::Usage);
}

void TstCtlWatch::jsonKeepsReadsConvention()
{
    Rig r;
    r.bank.channel[1] = sim::RegisterBank::OpenCircuit;
    int samples = 0;
    r.respond = [&](const Bytes& f) -> std::optional<Bytes> {
        if (f[3] == 0x05 && ++samples == 2)
            return std::nullopt;
        return r.handler.handle(f);
    };
    QCOMPARE(r.run({ "watch", "-p", "COM1", "-n", "2", "-f", "json", "--retries", "0" }), 0);
    const QStringList lines = r.outText().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    const auto ok = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    QCOMPARE(ok["ch1.temp"].toDouble(), 25.3);
    // A null temperature alone could also be a missed sample; the open flag tells a broken sensor
    // circuit from that.
    QVERIFY(ok["ch2.temp"].isNull() && ok["ch2.open"].toBool() && !ok["ch1.open"].toBool());
    QCOMPARE(ok["status"].toString(), QString("ok"));
    QVERIFY(ok.contains("response_ms"));
    const auto silent = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    QCOMPARE(silent["status"].toString(), QString("no answer"));
    QVERIFY(!silent["error"].toString().isEmpty());
    QVERIFY(!silent.contains("response_ms"));
    // A missing key would read as undefined and not as null, so this also shows that the key is
    // still there.
    QVERIFY(silent["ch1.temp"].isNull());
}

void TstCtlWatch::aSwappedModuleStartsANewSeries_data()
{
    QTest::addColumn<bool>("missed");
    // Rounds count from 0, one a second, so round 3 is the one in which the module is swapped.
    QTest::addColumn<int>("firstNew"); // the round whose sample at address 2 first has ID 999
    // Taken off for a round: the ID is read again at the next answer.
    QTest::newRow("after a miss") << true << 4;
    // Swapped between two samples: the ID read every 10 s finds it.
    QTest::newRow("without a miss") << false << 10;
}

void TstCtlWatch::aSwappedModuleStartsANewSeries()
{
    QFETCH(bool, missed);
    QFETCH(int, firstNew);
    Rig r;
    // A copy, so that the second module has the same readings but an address and an ID of its own.
    sim::RegisterBank second = r.bank;
    second.line.address = 2;
    second.hardwareId = 222;
    r.respond = [&](const Bytes& f) -> std::optional<Bytes> {
        if (f[0] == 1)
            return r.handler.handle(f);
        // Swapped in the fourth round (3 s): module 222 taken off, 999 put on.
        if (r.clock.now() >= 3000)
            second.hardwareId = 999;
        // Ends before 4 s, so exactly one round is missed and round 4 is answered by the new
        // module.
        if (missed && r.clock.now() >= 3000 && r.clock.now() < 3900)
            return std::nullopt;
        return f[0] == 2 ? sim::RequestHandler(second, r.behaviour).handle(f) : std::nullopt;
    };
    // Fourteen rounds cover 0 to 13 s, past the ID check at 10 s.
    QCOMPARE(r.run({ "watch", "-p", "COM1", "-a", "1,2", "-n", "14", "-i", "1", "-f", "csv", "--retries", "0" }), 0);
    QStringList ids;
    for (const QString& row : r.outText().split('\n').filter(",COM1,2,")) {
        const QStringList cells = row.split(',');
        // Column 10 is the status and column 3 the ID. The status decides, because a missed row
        // can still carry the last known ID.
        ids << (cells[10] == "ok" ? cells[3] : "-");
    }
    QCOMPARE(ids.size(), 14);
    for (int round = 0; round < 14; ++round) {
        if (ids[round] != "-")
            QCOMPARE(ids[round], QString(round < firstNew ? "222" : "999"));
    }
    // The loop skips missed rounds, so without this check a miss in the very round that should
    // show the new ID would pass.
    QVERIFY2(ids[firstNew] == "999", qPrintable(ids.join(' ')));
    QVERIFY2(r.errText().contains("vt58ctl: address 2 now answers with ID 999 (was 222): another module, whose "
                                  "samples start a new series\n"),
        qPrintable(r.errText()));
    // The change is announced once and not again for each later sample.
    QCOMPARE(r.errText().count("now answers with ID"), 1);
}

QTEST_APPLESS_MAIN(TstCtlWatch)
#include "tst_ctl_watch.moc"
