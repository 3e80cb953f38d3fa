// vt58ctl calibrate against the simulator's request handler on the fake clock: the trim, the
// refusals that write nothing, the wait for a stable reading, the points and their prompts, the
// report, and profiles that keep a module's trim.

#include "CtlRig.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <unistd.h>

using namespace vt58;
using namespace vt58::test;

namespace {
// Every command line built here carries --no-prompt, so the run never waits for Enter. Tests of
// the prompts, or of other subcommands, spell out their own arguments instead.
std::vector<std::string> calibrateArgs(std::initializer_list<std::string> more)
{
    std::vector<std::string> args { "calibrate", "--port", "COM1", "--no-prompt" };
    args.insert(args.end(), more);
    return args;
}

// The writes among the requests (function 0x06 or 0x10).
int writesIn(const Rig& r)
{
    // A frame starts with the module address, so the function code is its second byte. The size
    // test comes first to keep a shorter frame from being indexed past its end, and each match
    // adds one.
    int n = 0;
    for (const auto& frame : r.requests)
        n += frame.size() > 1 && (frame[1] == 0x06 || frame[1] == 0x10);
    return n;
}

// A file that can't be opened gives an empty list rather than an error, so callers compare the row
// count before they index a row.
QStringList fileLines(const QString& path)
{
    std::ifstream in(path.toStdString());
    QStringList out;
    for (std::string line; std::getline(in, line);)
        out << QString::fromStdString(line);
    return out;
}

// Standard input as a pipe holding the text, closed after it.
struct InputPipe {
    // The whole text is written before anyone reads, so it has to fit in the pipe's buffer or the
    // write would block. Closing the write end afterwards lets a reader see end of file once the
    // text is used up, instead of hanging.
    explicit InputPipe(const std::string& text)
    {
        if (::pipe(fds) == 0) {
            ok = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(fds[1]);
        }
    }
    // The object owns the read end, so it has to outlive the run that takes its input from fds[0].
    ~InputPipe() { ::close(fds[0]); }
    int fds[2] = { -1, -1 };
    // Stays false if the pipe could not be made or took only part of the text; a test checks it
    // before relying on the input.
    bool ok = false;
};
} // namespace

// QtTest runs each private slot as a test, and a slot ending in _data fills the table for the slot
// of the same name. Tests build a fresh Rig of their own, so no offset or error carries over from
// one to the next.
class TstCtlCalibrate : public QObject {
    Q_OBJECT
private slots:
    void moduleOffByAFractionIsTrimmedWithinTolerance();
    void correctionBeyondTheOffsetsRangeIsRefused();
    void noiseWiderThanTheBandTimesOutWithNothingWritten();
    void openThermocoupleIsNamedWithNothingWritten();
    void silentModuleExitsFourWithARowForEachPoint();
    void asFoundIsTheMeanOnceTheReadingHasSettled();
    void toleranceIsWorkedInTenths_data();
    void toleranceIsWorkedInTenths();
    void pointsArePromptedInTurnAndOnlyTheFirstIsTrimmed();
    void bothChannelsAreTrimmedEachOnItsOwn();
    void reportThatCannotBeWrittenStopsBeforeAnythingIsSent();
    void certificateThatCannotBeMadeStopsBeforeAnythingIsSent();
    void badOptionsAreRefused_data();
    void badOptionsAreRefused();
    void keepOffsetsLeavesATrimmedModulesOffsets();
};

void TstCtlCalibrate::moduleOffByAFractionIsTrimmedWithinTolerance()
{
    QTemporaryDir dir;
    const QString report = dir.filePath("cal.csv");
    Rig r;
    // Errors, offsets and readings are whole tenths of a degree: 7 makes a channel at 25.3 read
    // 26.0.
    r.bank.error[0] = 7;
    QCOMPARE(r.run(calibrateArgs({ "--reference", "25.3", "--report", report.toStdString(), "--operator", "Wei, Li",
                 "--instrument", "=ice point" })),
        0);
    // The trim is reference less reading, 253 - 260 = -7. On the wire that is FF F9, the 16-bit
    // two's complement of -7, written with function 06 to register 01F4.
    QCOMPARE(r.bank.offset[0], std::int16_t(-7));
    // The offset written as write does it, and read back.
    QVERIFY(r.requestTexts().contains("01 06 01 F4 FF F9"));
    // Function 03 asking for one register at 01F4 is the read back, and it has to happen exactly
    // once.
    QCOMPARE(r.requestTexts().filter("01 03 01 F4 00 01").size(), 1);
    QVERIFY2(r.outText().contains("ch1  reference 25.3  as found 26.0  offset 0.0 -> -0.7  as left 25.3  error 0.0  "
                                  "PASS"),
        qPrintable(r.outText()));
    const QStringList rows = fileLines(report);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0],
        QString("time,port,address,id,channel,type,reference,as_found,offset_before,offset_after,as_left,error,"
                "tolerance,verdict,operator,instrument,reason"));
    // The row's leading time is left out of the comparison because it varies. The operator is
    // quoted because of its comma, and the instrument gets an apostrophe so that a spreadsheet
    // doesn't take the leading equals sign for a formula. The last field, the reason, is empty on
    // a pass.
    QVERIFY2(rows[1].endsWith(",COM1,1,14972,1,K,25.3,26.0,0.0,-0.7,25.3,0.0,0.2,PASS,\"Wei, Li\",'=ice point,"),
        qPrintable(rows[1]));
}

void TstCtlCalibrate::correctionBeyondTheOffsetsRangeIsRefused()
{
    QTemporaryDir dir;
    const QString report = dir.filePath("cal.csv");
    Rig r;
    // 20.0 degrees of error turns 25.3 into 45.3, which would need an offset of -20.0.
    r.bank.error[0] = 200;
    QCOMPARE(
        r.run(calibrateArgs({ "--reference", "25.3", "--report", report.toStdString() })), master::exitcode::Mismatch);
    QCOMPARE(writesIn(r), 0);
    QCOMPARE(r.bank.offset[0], std::int16_t(0));
    QVERIFY2(r.errText().contains("reads 45.3 °C against the reference 25.3 °C, 20.0 °C off")
            && r.errText().contains("not a trim; nothing was written"),
        qPrintable(r.errText()));
    const QStringList rows = fileLines(report);
    QCOMPARE(rows.size(), 2);
    // A refused point still gets its row: both offsets are 0.0 and as left repeats as found, since
    // nothing changed, and the refusal fills the reason column.
    QVERIFY2(rows[1].contains(",25.3,45.3,0.0,0.0,45.3,20.0,0.2,FAIL,,,") && rows[1].contains("20.0 °C off"),
        qPrintable(rows[1]));
}

void TstCtlCalibrate::noiseWiderThanTheBandTimesOutWithNothingWritten()
{
    Rig r;
    r.bank.error[0] = 7;
    int reads = 0;
    // Readings 0.3 apart, in turn, against a band of 0.1.
    r.respond = [&](const codec::Bytes& frame) {
        // The count moves on with every request, not just with readings. An odd count gives 25.6
        // and an even one 25.3, which the error of 0.7 turns into 26.3 and 26.0.
        r.bank.channel[0] = static_cast<std::int16_t>(253 + (++reads % 2) * 3);
        return r.handler.handle(frame);
    };
    // On a terminal, the progress line is drawn in place and taken away before the error.
    r.terminal = true;
    // The rig's clock is in milliseconds and is the one the run waits on, so the five seconds can
    // be measured exactly.
    const auto start = r.clock.now();
    QCOMPARE(r.run(calibrateArgs({ "--reference", "25.3", "--settle-timeout", "5s" })), master::exitcode::Mismatch);
    // The carriage return and ESC [K go back to the start of the line and erase it, so each
    // progress text replaces the last. No --stable is given, so the window of 10 readings within
    // 0.1 is the default.
    QVERIFY2(r.errText().contains("\r\033[Kvt58ctl: channel 1 at 25.3 °C: reads 26.3, the last 10 spread 0.3 (stable "
                                  "within 0.1), 4 of 5 s"),
        qPrintable(r.errText()));
    // The error has to follow the erase directly, or the tail of a longer progress line would stay
    // on the screen behind it.
    QVERIFY2(r.errText().contains("\r\033[Kvt58ctl: channel 1 was not stable"), qPrintable(r.errText()));
    const auto took = r.clock.now() - start;
    // The run may not give up before its timeout, and may overrun it by less than 200 ms.
    QVERIFY2(took >= 5000 && took < 5200, qPrintable(QString::number(took)));
    QCOMPARE(writesIn(r), 0);
    QVERIFY2(r.errText().contains("channel 1 was not stable within 5 s at the reference 25.3 °C: the last 10 readings "
                                  "spread 0.3 °C, more than 0.1 °C"),
        qPrintable(r.errText()));
}

void TstCtlCalibrate::openThermocoupleIsNamedWithNothingWritten()
{
    Rig r;
    // The bank's open-circuit marker stands in for a temperature, so the run has to recognise it
    // instead of comparing it with the reference.
    r.bank.channel[0] = sim::RegisterBank::OpenCircuit;
    QCOMPARE(r.run(calibrateArgs({ "--reference", "100" })), master::exitcode::Mismatch);
    QCOMPARE(writesIn(r), 0);
    QVERIFY2(r.errText().contains("channel 1 reads open: a broken or missing thermocouple"), qPrintable(r.errText()));
}

void TstCtlCalibrate::silentModuleExitsFourWithARowForEachPoint()
{
    QTemporaryDir dir;
    const QString report = dir.filePath("cal.csv");
    Rig r;
    // More requests than the run makes go unanswered, so no point is ever measured.
    r.drop = 1000;
    QCOMPARE(r.run(calibrateArgs(
                 { "--reference", "0", "--reference", "100", "--channel", "both", "--report", report.toStdString() })),
        master::exitcode::NoAnswer);
    const QStringList rows = fileLines(report);
    // The header and four points: two references on each of two channels. Points given up on are
    // still recorded, so the report shows what was not measured.
    QCOMPARE(rows.size(), 5);
    for (const QString& row : rows.mid(1))
        QVERIFY2(row.endsWith(",FAIL,,,not measured: no answer"), qPrintable(row));
}

void TstCtlCalibrate::asFoundIsTheMeanOnceTheReadingHasSettled()
{
    Rig r;
    int reads = 0;
    // A sensor that comes down a tenth a reading from 103.0 to 100.0, then flickers by a tenth.
    r.respond = [&](const codec::Bytes& frame) {
        // Only reads whose register address ends in 28 move the sensor on, so the other requests
        // of the run don't disturb the count.
        if (frame[1] == 0x03 && frame[3] == 0x28) {
            ++reads;
            r.bank.channel[0] = static_cast<std::int16_t>(reads <= 30 ? 1030 - reads : 1000 + reads % 2);
        }
        return r.handler.handle(frame);
    };
    QCOMPARE(r.run(calibrateArgs({ "--reference", "100", "--stable", "4x0.1", "--check-only" })), 0);
    // Two at 100.0 and two at 100.1 average 100.05, which the tenth rounds up.
    QVERIFY2(r.outText().contains("as found 100.1"), qPrintable(r.outText()));
    // Reads 28 to 31 give 100.2, 100.1, 100.0 and 100.1, a spread of 0.2, which is too wide. Read
    // 32 gives 100.0 and pushes out the 100.2, leaving a spread of 0.1, so the wait ends there.
    // With --check-only no reading is taken after that.
    QCOMPARE(reads, 32);
}

void TstCtlCalibrate::toleranceIsWorkedInTenths_data()
{
    QTest::addColumn<int>("errorTenths");
    QTest::addColumn<QString>("tolerance");
    QTest::addColumn<int>("exitCode");
    // The limit itself passes. In binary floating point 100.2 - 100 comes out slightly above 0.2
    // and would fail, while in tenths it is 2 against 2.
    QTest::newRow("100.2 against 100 at 0.2 passes") << 2 << "0.2" << 0;
    QTest::newRow("99.8 against 100 at 0.2 passes") << -2 << "0.2" << 0;
    QTest::newRow("100.3 against 100 at 0.2 fails") << 3 << "0.2" << 6;
    // A tolerance of zero is accepted and asks for an exact match in tenths.
    QTest::newRow("100.0 at 0 passes") << 0 << "0" << 0;
    QTest::newRow("100.1 at 0 fails") << 1 << "0" << 6;
}

void TstCtlCalibrate::toleranceIsWorkedInTenths()
{
    QFETCH(int, errorTenths);
    QFETCH(QString, tolerance);
    QFETCH(int, exitCode);
    Rig r;
    r.bank.channel[0] = 1000;
    // The module reads 100.0 plus this error, so 2 gives 100.2 and -2 gives 99.8.
    r.bank.error[0] = static_cast<std::int16_t>(errorTenths);
    QCOMPARE(r.run(calibrateArgs({ "--reference", "100", "--tolerance", tolerance.toStdString(), "--check-only" })),
        exitCode);
    // Even a reading that is off, or that fails, must leave the offset alone under --check-only.
    QCOMPARE(writesIn(r), 0);
}

void TstCtlCalibrate::pointsArePromptedInTurnAndOnlyTheFirstIsTrimmed()
{
    QTemporaryDir dir;
    const QString report = dir.filePath("cal.csv");
    const std::int16_t points[] = { 0, 1000, 4000 };
    for (const int gain : { 0, 5 }) {
        // One newline for each of the three prompts; this run leaves out --no-prompt.
        InputPipe in("\n\n\n");
        QVERIFY(in.ok);
        Rig r;
        r.inFd = in.fds[0];
        r.bank.error[0] = 7;
        // The operator puts the channel at each point once asked to; the last reads high by the gain.
        r.respond = [&](const codec::Bytes& frame) {
            // The prompts printed so far tell which point the operator is at. Requests sent before
            // the first prompt would give index -1, so the count is raised to at least 1.
            const auto asked = r.errText().count("press Enter");
            r.bank.channel[0] = points[std::max<qsizetype>(asked, 1) - 1];
            r.bank.error[0] = static_cast<std::int16_t>(7 + (asked == 3 ? gain : 0));
            return r.handler.handle(frame);
        };
        QCOMPARE(r.run({ "calibrate", "--port", "COM1", "--reference", "0", "--reference", "100", "--reference", "400",
                     "--report", report.toStdString() }),
            gain ? master::exitcode::Mismatch : 0);
        for (const char* prompt : { "put channel 1 at 0.0 °C (point 1 of 3), then press Enter",
                 "put channel 1 at 100.0 °C (point 2 of 3), then press Enter",
                 "put channel 1 at 400.0 °C (point 3 of 3), then press Enter" })
            QVERIFY2(r.errText().contains(prompt), qPrintable(r.errText()));
        // The 0.7 found at the first point is trimmed away, and the later points are only checked
        // against that same offset.
        QCOMPARE(writesIn(r), 1);
        QCOMPARE(r.bank.offset[0], std::int16_t(-7));
        const QStringList out = r.outText().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(out.size(), 3);
        QVERIFY2(out[0].contains("as found 0.7  offset 0.0 -> -0.7  as left 0.0  error 0.0  PASS"), qPrintable(out[0]));
        // An offset that was not changed is printed as one value, without the arrow.
        QVERIFY2(out[1].contains("as found 100.0  offset -0.7  as left 100.0  error 0.0  PASS"), qPrintable(out[1]));
        // With a gain of 5 the last point reads 400.0 + 0.7 + 0.5 - 0.7 = 400.5, so its error of
        // 0.5 is over the tolerance and fails without a second trim.
        QVERIFY2(out[2].contains(gain ? "error 0.5  FAIL" : "error 0.0  PASS"), qPrintable(out[2]));
    }
    // Each run's three points in the one report.
    QCOMPARE(fileLines(report).size(), 7);
}

void TstCtlCalibrate::bothChannelsAreTrimmedEachOnItsOwn()
{
    Rig r;
    r.bank.error[0] = 7;
    r.bank.error[1] = -150;
    // One refused channel fails the whole run, yet the other channel's trim is still written and
    // kept.
    QCOMPARE(r.run(calibrateArgs({ "--reference", "25.3", "--channel", "both" })), master::exitcode::Mismatch);
    QCOMPARE(r.bank.offset[0], std::int16_t(-7));
    QCOMPARE(r.bank.offset[1], std::int16_t(0));
    QCOMPARE(writesIn(r), 1);
    QVERIFY2(
        r.outText().contains(
            "ch2  reference 25.3  as found 11.5  offset 0.0  as left 11.5  error -13.8  FAIL: channel 2 reads 11.5 °C"),
        qPrintable(r.outText()));
}

void TstCtlCalibrate::reportThatCannotBeWrittenStopsBeforeAnythingIsSent()
{
    QTemporaryDir dir;
    // The first path lies in a folder that doesn't exist; the second is itself a folder, so it
    // can't be opened as a file.
    for (const QString& report : { dir.filePath("no/such/folder.csv"), dir.path() }) {
        Rig r;
        r.bank.error[0] = 7;
        QCOMPARE(r.run(calibrateArgs({ "--reference", "25.3", "--report", report.toStdString() })),
            master::exitcode::FileError);
        // The port is not even opened, so the report is tried before any contact with the module.
        QVERIFY(r.sio.callsOf("sio_open").empty());
        QVERIFY2(r.errText().contains("nothing was sent"), qPrintable(r.errText()));
    }
}

void TstCtlCalibrate::certificateThatCannotBeMadeStopsBeforeAnythingIsSent()
{
    QTemporaryDir dir;
    // No folder to write it to; then no helper beside this test to draw it.
    const std::pair<QString, QString> cases[] = { { dir.filePath("no/such/folder.pdf"), "choose a folder" },
        { dir.filePath("cal.pdf"), "its helper vt58-certificate is neither beside vt58ctl" } };
    // The second file lies in a folder that exists, so it gets past the folder check and fails on
    // the helper instead.
    for (const auto& [file, why] : cases) {
        Rig r;
        QCOMPARE(r.run(calibrateArgs({ "--reference", "25.3", "--certificate", file.toStdString() })),
            master::exitcode::FileError);
        QVERIFY(r.sio.callsOf("sio_open").empty());
        QVERIFY2(r.errText().contains(why) && r.errText().contains("nothing was sent"), qPrintable(r.errText()));
    }
}

void TstCtlCalibrate::badOptionsAreRefused_data()
{
    QTest::addColumn<QStringList>("args");
    // A fragment of the error text, enough to show that the refusal came from the intended check
    // and not from another one.
    QTest::addColumn<QString>("why");
    QTest::newRow("no reference") << QStringList { "calibrate", "-p", "COM1" } << "needs --reference";
    QTest::newRow("reference finer than a tenth")
        << QStringList { "calibrate", "-p", "COM1", "--reference", "99.95" } << "at most one decimal";
    QTest::newRow("stable without a band")
        << QStringList { "calibrate", "-p", "COM1", "--reference", "0", "--stable", "10" } << "NxB";
    // A single reading always has a spread of zero, so it could never show that the channel is
    // stable.
    QTest::newRow("stable of one reading")
        << QStringList { "calibrate", "-p", "COM1", "--reference", "0", "--stable", "1x0.1" } << "NxB";
    QTest::newRow("channel 3") << QStringList { "calibrate", "-p", "COM1", "--reference", "0", "--channel", "3" }
                               << "1, 2 or both";
    QTest::newRow("operator with a tab") << QStringList { "calibrate", "-p", "COM1", "--reference", "0", "--operator",
        "a\tb" } << "printable";
    QTest::newRow("reference on the line without --calibrate")
        << QStringList { "line", "p.ini", "-p", "COM1", "--reference", "0" } << "together with --calibrate";
    QTest::newRow("certificate with apply")
        << QStringList { "apply", "p.ini", "-p", "COM1", "--certificate", "c.pdf" } << "does not go with apply";
    QTest::newRow("keep-offsets with write")
        << QStringList { "write", "ch1.type=J", "-p", "COM1", "--keep-offsets" } << "does not go with write";
    // Several modules would share one file name; with {id} in it each module gets its own.
    QTest::newRow("one certificate for every module of the line")
        << QStringList { "line", "p.ini", "-p", "COM1", "--calibrate", "--reference", "0", "--certificate", "c.pdf" }
        << "put {id} in its name";
    QTest::newRow("the ID in the certificate's folder") << QStringList { "calibrate", "-p", "COM1", "--reference", "0",
        "--certificate", "{id}/c.pdf" } << "not in its folder";
    // The unit alone, without a number before it.
    QTest::newRow("settle timeout of nothing")
        << QStringList { "calibrate", "-p", "COM1", "--reference", "0", "--settle-timeout", "s" } << "seconds";
}

void TstCtlCalibrate::badOptionsAreRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, why);
    Rig r;
    std::vector<std::string> a;
    for (const auto& s : args)
        a.push_back(s.toStdString());
    QCOMPARE(r.run(a), master::exitcode::Usage);
    QVERIFY2(r.errText().contains(why), qPrintable(r.errText()));
    QVERIFY(r.sio.callsOf("sio_open").empty());
}

void TstCtlCalibrate::keepOffsetsLeavesATrimmedModulesOffsets()
{
    QTemporaryDir dir;
    const QString profile = dir.filePath("golden.ini");
    {
        // The inner block closes the stream, so the profile is fully on disk before apply reads
        // it.
        std::ofstream f(profile.toStdString());
        f << "[module]\nch1.type=J\nch2.type=T\nch1.offset=0.0\nch2.offset=0.0\n";
    }
    Rig r;
    r.bank.error[0] = 7;
    r.bank.error[1] = -3;
    QCOMPARE(r.run(calibrateArgs({ "--reference", "25.3", "--channel", "both" })), 0);
    QCOMPARE(r.bank.offset[0], std::int16_t(-7));
    // Channel 2 reads 26.2 with its error of -0.3, so its trim is 253 - 262 = -9.
    QCOMPARE(r.bank.offset[1], std::int16_t(-9));
    // The same rig is used for all the runs, so apply meets the offsets that calibrate has just
    // written.
    QCOMPARE(r.run({ "apply", profile.toStdString(), "--port", "COM1", "--keep-offsets" }), 0);
    // The types from the profile are still applied, J as code 1 and T as code 4; only its offset
    // lines are passed over.
    QCOMPARE(r.bank.sensorType[0], 1);
    QCOMPARE(r.bank.sensorType[1], 4);
    QCOMPARE(r.bank.offset[0], std::int16_t(-7));
    QCOMPARE(r.bank.offset[1], std::int16_t(-9));
    // Without it, the golden profile wipes the trim.
    QCOMPARE(r.run({ "apply", profile.toStdString(), "--port", "COM1" }), 0);
    QCOMPARE(r.bank.offset[0], std::int16_t(0));
}

QTEST_APPLESS_MAIN(TstCtlCalibrate)
#include "tst_ctl_calibrate.moc"
