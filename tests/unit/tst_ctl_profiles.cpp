// vt58ctl save and apply on the fake clock and serial layer: the profile file, its checks and
// the apply report.

#include "CtlRig.h"

#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <fstream>
#include <unistd.h>

using namespace vt58;
using namespace vt58::test;

// Runs the save and apply commands through a Rig, which holds a simulated module's register bank
// and captures output, errors and requests. A test typically sets up the bank, runs a command,
// then checks the exit code together with the files written, the requests sent or the bank's new
// contents. Profiles and reports live in a temporary directory, or pass through standard streams
// in one test. Several tests run more than one command on the same Rig, so the bank and any report
// carry over from one step to the next.
class TstCtlProfiles : public QObject {
    Q_OBJECT
private slots:
    void profileSavedThenAppliedWithAReport();
    void reportCellsAreSafeToOpenInASpreadsheet();
    void profileWithABadLineIsRefusedWhole_data();
    void profileWithABadLineIsRefusedWhole();
    void applyToASilentModuleIsReportedAsAFail();
    void applyWritesOnlyWhatDiffers_data();
    void applyWritesOnlyWhatDiffers();
    void profileThroughStandardStreams();
    void aValueOutsideTheSettableRangeIsNamedAtEveryStep();
};

void TstCtlProfiles::profileSavedThenAppliedWithAReport()
{
    QTemporaryDir dir;
    const std::string profile = dir.filePath("line7.ini").toStdString();
    const std::string report = dir.filePath("shift.csv").toStdString();
    Rig r;
    // Index 1 is channel 2 and code 3 is S. The offset below is in tenths, so -4 is saved as -0.4.
    r.bank.sensorType[1] = 3;
    r.bank.offset[0] = -4;
    QCOMPARE(r.run({ "save", profile, "--port", "COM1" }), 0);
    std::ifstream in(profile);
    std::stringstream text;
    text << in.rdbuf();
    // Only the part from [module] on is compared, since a comment line comes before it.
    QVERIFY(text.str().find("[module]\naddress=1\nbaud=9600\nparity=none\nstop=1\nch1.type=K\nch2.type=S\n"
                            "ch1.offset=-0.4\nch2.offset=0.0\n")
        != std::string::npos);

    // A second module still at its initial values, so that apply has two differences to write:
    // ch2.type and ch1.offset.
    Rig fresh;
    QCOMPARE(fresh.run({ "apply", profile, "--port", "COM1", "--report", report }), 0);
    QCOMPARE(fresh.bank.sensorType[1], 3);
    QCOMPARE(fresh.bank.offset[0], std::int16_t(-4));
    // From here writes have no effect on the bank. With channel 2 put back to K, the profile's S
    // is written again but the read-back still finds K, which gives Mismatch.
    fresh.behaviour.ignoreWrites = true;
    fresh.bank.sensorType[1] = 0;
    QCOMPARE(fresh.run({ "apply", profile, "--port", "COM1", "--report", report }), master::exitcode::Mismatch);
    std::ifstream rep(report);
    std::vector<std::string> rows;
    for (std::string line; std::getline(rep, line);)
        rows.push_back(line);
    // One header and one row for each apply: the second run adds to the report and does not repeat
    // the header.
    QCOMPARE(rows.size(), std::size_t(3));
    QCOMPARE(QString::fromStdString(rows[0]),
        QString("time,port,id,address.old,address.new,baud.old,baud.new,parity.old,parity.new,stop.old,stop.new,"
                "ch1.type.old,ch1.type.new,ch2.type.old,ch2.type.new,ch1.offset.old,ch1.offset.new,"
                "ch2.offset.old,ch2.offset.new,result,reason"));
    // The cells are pairs of old and new. Channel 2's type goes from K to S and channel 1's offset
    // from 0.0 to -0.4; the rest stay as they were.
    QVERIFY(
        QString::fromStdString(rows[1]).contains(",14972,1,1,9600,9600,none,none,1,1,K,K,K,S,0.0,-0.4,0.0,0.0,pass,"));
    // The new column shows what the module holds afterwards, not what was written: K,K for channel
    // 2, although S was sent. The reason names the S. The offset is -0.4 on both sides because the
    // first apply took effect.
    QVERIFY(QString::fromStdString(rows[2]).contains(",K,K,K,K,-0.4,-0.4,0.0,0.0,fail,"));
    QVERIFY(QString::fromStdString(rows[2]).contains("ch2.type wrote S"));
}

void TstCtlProfiles::reportCellsAreSafeToOpenInASpreadsheet()
{
    QTemporaryDir dir;
    const std::string profile = dir.filePath("p.ini").toStdString();
    const std::string report = dir.filePath("r.csv").toStdString();
    // The unnamed stream is closed at the end of this statement, so the profile is on disk before
    // apply reads it.
    std::ofstream(profile) << "[module]\nch1.offset=-0.4\n";
    Rig r;
    // A port name that a spreadsheet would run as a formula; it does not open.
    QVERIFY(r.run({ "apply", profile, "--port", "=HYPERLINK(\"http://x\")", "--report", report }) != 0);
    // A run whose port does not open still leaves a row, so the report has three lines after this
    // one.
    QCOMPARE(r.run({ "apply", profile, "--port", "COM1", "--report", report }), 0);
    std::ifstream rep(report);
    std::vector<std::string> rows;
    for (std::string line; std::getline(rep, line);)
        rows.push_back(line);
    QCOMPARE(rows.size(), std::size_t(3));
    // The cell gets a leading apostrophe, which makes a spreadsheet take it as text. It is then
    // quoted for CSV, with each inner quote doubled.
    QVERIFY2(QString::fromStdString(rows[1]).contains(",\"'=HYPERLINK(\"\"http://x\"\")\","), rows[1].c_str());
    // Negative temperatures stay numbers.
    QVERIFY2(QString::fromStdString(rows[2]).contains(",0.0,-0.4,"), rows[2].c_str());
}

// Several rows put a good line before the bad one, so applying line by line would already have
// changed the module when the fault was found.
void TstCtlProfiles::profileWithABadLineIsRefusedWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("unknown key") << "[module]\nch1.type=J\ncolour=red\n";
    QTest::newRow("read-only key") << "[module]\nid=5\n";
    QTest::newRow("bad value") << "[module]\nch1.type=J\nch1.offset=20\n";
    // 0.1000001 is 1.000001 tenths: the allowance for binary fractions must be too small to round
    // it to 1.
    QTest::newRow("offset a millionth above a tenth") << "[module]\nch1.offset=0.1000001\n";
    QTest::newRow("other section") << "[module]\nch1.type=J\n[extra]\nx=1\n";
    QTest::newRow("key outside the section") << "ch1.type=J\n";
    QTest::newRow("empty") << "; nothing\n";
}

void TstCtlProfiles::profileWithABadLineIsRefusedWhole()
{
    QFETCH(QString, text);
    QTemporaryDir dir;
    const std::string profile = dir.filePath("p.ini").toStdString();
    const std::string report = dir.filePath("r.csv").toStdString();
    std::ofstream(profile) << text.toStdString();
    Rig r;
    QCOMPARE(r.run({ "apply", profile, "--port", "COM1", "--report", report }), master::exitcode::Usage);
    // The profile is checked before the port is opened, and a refusal at that stage leaves no
    // report either.
    QVERIFY(r.sio.callsOf("sio_open").empty());
    QVERIFY(!QFile::exists(QString::fromStdString(report)));
    QVERIFY(oneLine(r.errText()));
}

void TstCtlProfiles::applyToASilentModuleIsReportedAsAFail()
{
    QTemporaryDir dir;
    const std::string profile = dir.filePath("p.ini").toStdString();
    const std::string report = dir.filePath("r.csv").toStdString();
    std::ofstream(profile) << "[module]\nch1.type=J\n";
    Rig r;
    // This keeps the module silent for the whole run, so apply ends with NoAnswer and the report
    // records the failure and its cause.
    r.drop = 100;
    QCOMPARE(r.run({ "apply", profile, "--port", "COM1", "--report", report }), master::exitcode::NoAnswer);
    std::ifstream rep(report);
    std::string header, row;
    std::getline(rep, header);
    std::getline(rep, row);
    QVERIFY(QString::fromStdString(row).contains(",fail,"));
    QVERIFY(QString::fromStdString(row).contains("no answer"));
}

void TstCtlProfiles::applyWritesOnlyWhatDiffers_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("ignoreWrites");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QString>("printed");
    // The request is shown without its CRC: module 01, function 06 (write a single register),
    // register 0x0258 = 600, which holds channel 1's type, and value 1 for J.
    QTest::newRow("only the field that differs") << QStringList {} << false << 0 << QStringList { "01 06 02 58 00 01" }
                                                 << "ch1.type     J              verified";
    // The module is still read, since the output has to say what it holds now.
    QTest::newRow("dry run sends no write")
        << QStringList { "--dry-run" } << false << 0 << QStringList {} << "ch1.type     J              now K\n";
    // The write is sent all the same; only the read-back shows that K is still there.
    QTest::newRow("a read-back that differs shows the table")
        << QStringList {} << true << master::exitcode::Mismatch << QStringList { "01 06 02 58 00 01" }
        << "ch1.type     K              DIFFERS: wrote J";
}

void TstCtlProfiles::applyWritesOnlyWhatDiffers()
{
    QFETCH(QStringList, options);
    QFETCH(bool, ignoreWrites);
    QFETCH(int, exitCode);
    QFETCH(QStringList, writes);
    QFETCH(QString, printed);
    QTemporaryDir dir;
    const std::string profile = dir.filePath("p.ini").toStdString();
    // The module holds all but the type already.
    std::ofstream(profile) << "[module]\naddress=1\nbaud=9600\nparity=none\nch1.type=J\nch1.offset=0\n";
    Rig r;
    r.behaviour.ignoreWrites = ignoreWrites;
    std::vector<std::string> args = { "apply", profile, "-p", "COM1" };
    for (const auto& o : options)
        args.push_back(o.toStdString());
    QCOMPARE(r.run(args), exitCode);
    QStringList sent;
    // Functions 06 and 10 (hex) write one register or several. The rest, such as the reads before
    // and after, are left out of the comparison.
    for (const QString& request : r.requestTexts())
        if (request.startsWith("01 06") || request.startsWith("01 10"))
            sent << request;
    QCOMPARE(sent, writes);
    QVERIFY2(r.outText().contains(printed), qPrintable(r.outText()));
    // Code 0 is K, which stays when writes are ignored or none is sent; otherwise the type is now
    // 1, J.
    QCOMPARE(r.bank.sensorType[0], ignoreWrites || !writes.size() ? 0 : 1);
}

void TstCtlProfiles::profileThroughStandardStreams()
{
    Rig saved;
    saved.bank.sensorType[1] = 3;
    // "-" in place of a file name sends the profile to standard output.
    QCOMPARE(saved.run({ "save", "-", "-p", "COM1" }), 0);
    const std::string text = saved.out.str();
    // rfind with position 0 can match only at the start, so this checks how the text begins.
    QVERIFY(text.rfind("; VT58 module profile", 0) == 0);
    QVERIFY(text.find("[module]\naddress=1\nbaud=9600\nparity=none\nstop=1\nch1.type=K\nch2.type=S\n")
        != std::string::npos);
    // A pipe into apply -.
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    // The text is written before anything reads it, which works because a profile is small enough
    // for the pipe's buffer; a much larger one would block here. The write end must be closed
    // before apply runs, or its read would never reach the end of input.
    QCOMPARE(::write(fds[1], text.data(), text.size()), ssize_t(text.size()));
    ::close(fds[1]);
    Rig r;
    r.inFd = fds[0];
    QCOMPARE(r.run({ "apply", "-", "-p", "COM1" }), 0);
    ::close(fds[0]);
    QCOMPARE(r.bank.sensorType[1], 3);
    // Standard input is bounded as a file is.
    QTemporaryFile big;
    QVERIFY(big.open());
    // 70000 bytes is above the limit of 65536. The text is a single comment, so the message
    // checked below is what tells the size refusal from that of an empty profile.
    big.write(QByteArray(70000, ';'));
    // The bytes must leave Qt's buffer and the position must return to the start, because apply
    // reads through the descriptor itself.
    big.flush();
    big.seek(0);
    Rig refused;
    refused.inFd = big.handle();
    QCOMPARE(refused.run({ "apply", "-", "-p", "COM1" }), master::exitcode::Usage);
    QVERIFY2(refused.errText().contains("standard input is larger than 64 KiB"), qPrintable(refused.errText()));
    QVERIFY(refused.requests.empty());
}

// The window sets any 16-bit offset: save copies it faithfully and warns per field, apply names
// the field, the value, the range and the value's origin before anything is sent, read marks it.
void TstCtlProfiles::aValueOutsideTheSettableRangeIsNamedAtEveryStep()
{
    QTemporaryDir dir;
    const std::string profile = dir.filePath("p.ini").toStdString();
    Rig r;
    // 150 tenths is 15.0, above the limit of 12.7, and 9 is past the last type code, 7 for N.
    r.bank.offset[0] = 150;
    r.bank.sensorType[1] = 9;
    QCOMPARE(r.run({ "save", profile, "--port", "COM1" }), 0);
    std::ifstream in(profile);
    std::stringstream text;
    text << in.rdbuf();
    QVERIFY(text.str().find("ch2.type=code 9\nch1.offset=15.0\n") != std::string::npos);
    const QStringList warnings = r.errText().split('\n', Qt::SkipEmptyParts);
    // One warning for each field out of range and nothing else, while save still exits with 0.
    QCOMPARE(warnings,
        QStringList({ "vt58ctl: ch2.type=code 9 lies outside the settable range, one of K J R S T E B N: the profile "
                      "keeps it as the module holds it, and apply will refuse it",
            "vt58ctl: ch1.offset=15.0 lies outside the settable range, from -12.8 to 12.7: the profile keeps it as "
            "the module holds it, and apply will refuse it" }));

    Rig fresh;
    QCOMPARE(fresh.run({ "apply", profile, "--port", "COM1" }), master::exitcode::Usage);
    QVERIFY(fresh.sio.callsOf("sio_open").empty());
    const QString err = fresh.errText();
    QVERIFY(oneLine(err));
    QVERIFY2(err.contains(" line 8: ch2.type=code 9 lies outside the settable range, one of K J R S T E B N: a module "
                          "holds such a value when the vt58-tool window set it"),
        qPrintable(err));

    // Drops what save printed, so that only the output of read is examined.
    r.out.str("");
    QCOMPARE(r.run({ "read", "ch1.offset", "ch2.offset", "--port", "COM1" }), 0);
    // value(0) gives an empty string when no line matches, so a missing line fails the comparison
    // and does not crash.
    QCOMPARE(r.outText().split('\n').filter("ch1.offset").value(0),
        QString("ch1.offset   15.0 °C        lies outside the settable range, from -12.8 to 12.7: apply refuses it"));
    QVERIFY(!r.outText().split('\n').filter("ch2.offset").value(0).contains("range"));
}

// The commands run directly from the test functions, with no application object or event loop.
QTEST_APPLESS_MAIN(TstCtlProfiles)
#include "tst_ctl_profiles.moc"
