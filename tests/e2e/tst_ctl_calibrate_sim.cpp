// vt58ctl calibrate as a program against the real simulator with a sensor error, noise and
// settling: the trim read back, the refusals, the operator's prompts on a pipe, the line loop,
// and the certificate read back with poppler's tools.

#include "CtlProcess.h"
#include "CtlSite.h"
#include "Files.h"
#include "Pty.h"
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using vt58::test::CtlChild;
using vt58::test::linesOf;
using vt58::test::PrivatePortMap;
using vt58::test::SimProcess;
using vt58::test::writeFile;

namespace {

using Run = vt58::test::CtlRun;
using vt58::test::runCtl;

using vt58::test::Site;

// A program's standard output, or nothing when it did not end well.
QString output(const QString& program, const QStringList& args, const QMap<QString, QString>& env = {})
{
    QProcess p;
    // The entries of env are laid over the inherited environment, so PATH and the rest stay as
    // they are for the program.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (auto it = env.begin(); it != env.end(); ++it)
        e.insert(it.key(), it.value());
    p.setProcessEnvironment(e);
    p.start(program, args);
    // waitForFinished is false for a program that never started as well as for one still running
    // after 30 s, so a missing tool, a crash and a non-zero exit all come back as empty text.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The shared libraries a program names (readelf's NEEDED entries).
QStringList needed(const QString& program)
{
    QStringList out;
    // A line such as "(NEEDED) Shared library: [libc.so.6]" yields libc.so.6. The dot does not
    // match a line end, so a match stays within one entry. Only direct dependencies are listed,
    // not what those libraries load in turn.
    static const QRegularExpression lib(R"(\(NEEDED\).*\[(.+)\])");
    for (auto m = lib.globalMatch(output("readelf", { "-d", program })); m.hasNext();)
        out << m.next().captured(1);
    return out;
}

} // namespace

// Each case that needs a module starts a simulator of its own, so a trim written in one is not
// seen by the next. Site is declared before SimProcess because it supplies the port map's path
// and, destroyed in reverse order, has to outlast the simulator.
class TstCtlCalibrateSim : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this first and skips every other case if it fails, so the cases can take
    // VT58_CTL as set.
    void initTestCase() { QVERIFY(!qEnvironmentVariable("VT58_CTL").isEmpty()); }

    void moduleOffIsTrimmedAndReadBack()
    {
        Site site;
        SimProcess sim({ "--com", "1", "--quiet", "--ch1-error", "0.7" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const Run r = runCtl({ "calibrate", "--port", "COM1", "--reference", "25.3", "--no-prompt" });
        QCOMPARE(r.code, 0);
        // The channel stands at 25.3 and the sensor error of 0.7 makes it read 26.0. The trim is
        // 25.3 - 26.0 = -0.7, after which the module reads 25.3.
        QVERIFY2(r.out.contains("as found 26.0  offset 0.0 -> -0.7  as left 25.3  error 0.0  PASS"), qPrintable(r.out));
        // The trim is confirmed twice apart from calibrate's own words: by a second run of the
        // program over the port, and by the simulator's account of its state.
        QCOMPARE(runCtl({ "read", "ch1.offset", "--port", "COM1" }).out, QString("ch1.offset   -0.7 °C\n"));
        QVERIFY(sim.command("show").contains("offset1=-0.7"));
    }

    void moduleTwentyDegreesOffIsRefused()
    {
        Site site;
        SimProcess sim({ "--com", "1", "--quiet", "--ch1-error", "20" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const QString report = site.file("cal.csv");
        const Run r
            = runCtl({ "calibrate", "--port", "COM1", "--reference", "25.3", "--no-prompt", "--report", report });
        QCOMPARE(r.code, 6);
        QVERIFY2(r.err.contains("20.0 °C off") && r.err.contains("nothing was written"), qPrintable(r.err));
        QVERIFY(sim.command("show").contains("offset1=0.0"));
        // Row 0 is the header. value(1) gives an empty string when the row is absent, so a refusal
        // that left no record fails here instead of indexing past the end.
        QVERIFY(linesOf(report).value(1).contains(",FAIL,"));
    }

    void noiseWiderThanTheBandTimesOut()
    {
        Site site;
        SimProcess sim(
            { "--com", "1", "--quiet", "--ch1-error", "0.7", "--noise-temp", "0.5", "--seed", "7" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const Run r
            = runCtl({ "calibrate", "--port", "COM1", "--reference", "25.3", "--no-prompt", "--settle-timeout", "2s" });
        QCOMPARE(r.code, 6);
        QVERIFY2(r.err.contains("channel 1 was not stable within 2 s"), qPrintable(r.err));
        // The whole settle timeout has to pass before the program gives up; a quicker exit with
        // code 6 would be a refusal for some other reason.
        QVERIFY(r.ms >= 2000);
        QVERIFY(sim.command("show").contains("offset1=0.0"));
    }

    // The operator is asked for each point on standard error and answers with Enter on a pipe;
    // the simulator's sensor settles for a second after each new temperature.
    void threePointsPromptedFromStandardInput()
    {
        Site site;
        SimProcess sim({ "--com", "1", "--quiet", "--ch1-error", "0.7", "--settle", "1s" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const QString report = site.file("cal.csv");
        CtlChild ctl({ "calibrate", "--port", "COM1", "--reference", "0", "--reference", "100", "--reference", "400",
            "--report", report, "--operator", "Li Wei" });
        const char* temperatures[] = { "0", "100", "400" };
        // The order in each round matters: the prompt is awaited, the new temperature is set and
        // acknowledged, and only then is Enter sent. An earlier Enter could start the measurement
        // at the previous point's temperature.
        for (int point = 1; point <= 3; ++point) {
            const QString prompt = "(point " + QString::number(point) + " of 3), then press Enter";
            QVERIFY2(ctl.waitFor(prompt, true), qPrintable(ctl.err()));
            QCOMPARE(sim.command(QString("set ch1 ") + temperatures[point - 1]),
                QString("ok set ch1 ") + temperatures[point - 1]);
            ctl.p.write("\n");
        }
        QCOMPARE(ctl.finish(30000), 0);
        const QStringList out = ctl.out().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(out.size(), 3);
        // Only the first point trims: 0 + 0.7 is read as 0.7, so the offset becomes -0.7. From
        // then on error and offset cancel, 100 + 0.7 - 0.7 = 100.0, and the later lines show one
        // offset with no arrow.
        QVERIFY2(out[0].contains("as found 0.7  offset 0.0 -> -0.7  as left 0.0  error 0.0  PASS"), qPrintable(out[0]));
        QVERIFY2(out[1].contains("as found 100.0  offset -0.7  as left 100.0  error 0.0  PASS"), qPrintable(out[1]));
        QVERIFY2(out[2].contains("as found 400.0  offset -0.7  as left 400.0  error 0.0  PASS"), qPrintable(out[2]));
        const QStringList rows = linesOf(report);
        QCOMPARE(rows.size(), 4);
        // After the K come reference 400.0, as found 400.0, the offset before and after (-0.7 both
        // times), as left 400.0 and error 0.0. The empty field after the operator is there because
        // no instrument was given.
        QVERIFY2(rows[3].contains(",COM1,1,14972,1,K,400.0,400.0,-0.7,-0.7,400.0,0.0,0.2,PASS,Li Wei,,"),
            qPrintable(rows[3]));
    }

    void ctrlCAtAPromptEndsWithEveryPointRecorded()
    {
        Site site;
        SimProcess sim({ "--com", "1", "--quiet", "--ch1-error", "0.7" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const QString report = site.file("cal.csv");
        CtlChild ctl(
            { "calibrate", "--port", "COM1", "--reference", "25.3", "--reference", "100", "--report", report });
        QVERIFY2(ctl.waitFor("(point 1 of 2), then press Enter", true), qPrintable(ctl.err()));
        ctl.p.write("\n");
        // The second prompt shows that the first point is finished, trim included, so the
        // interrupt below strikes while the program waits for Enter and not during a measurement.
        QVERIFY2(ctl.waitFor("(point 2 of 2), then press Enter", true), qPrintable(ctl.err()));
        // 130 is 128 plus 2, the number of SIGINT, the usual status of a command ended by Ctrl-C.
        QCOMPARE(ctl.interrupt(5000), 130);
        const QStringList rows = linesOf(report);
        // The header and both points: the one never measured still gets a row, marked FAIL with
        // the reason in its last field.
        QCOMPARE(rows.size(), 3);
        QVERIFY2(rows[1].contains(",PASS,"), qPrintable(rows[1]));
        QVERIFY2(rows[2].endsWith(",FAIL,,,not measured: stopped"), qPrintable(rows[2]));
        // The trim of the first point stays.
        QVERIFY(sim.command("show").contains("offset1=-0.7"));
    }

    void certificateIsOnePageOfA4WithTheFigures_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("words");
        // Both verdicts are expected from one run: the points at 25.3 pass and those at 26.5 fail,
        // which makes the overall result FAIL.
        QTest::newRow("English") << "" << QStringList { "Calibration certificate", "Result: FAIL", "PASS" };
        QTest::newRow("Chinese") << "zh" << QStringList { "校准证书", "总结论", "不合格", "合格" };
    }

    void certificateIsOnePageOfA4WithTheFigures()
    {
        QFETCH(QString, lang);
        QFETCH(QStringList, words);
        Site site;
        SimProcess sim(
            { "--com", "1", "--quiet", "--ch1-error", "0.7", "--ch2-error", "-0.4", "--id", "4711" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const QString pdf = site.file("4711.pdf");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set for both rows, so that a language in the tester's own environment cannot decide the
        // wording.
        env.insert("VT58_LANG", lang);
        p.setProcessEnvironment(env);
        // The second point is off: the module has no gain to trim.
        const Run r = vt58::test::runCtl(p,
            { "calibrate", "--port", "COM1", "--channel", "both", "--reference", "25.3", "--reference", "26.5",
                "--no-prompt", "--operator", "Li Wei", "--instrument", "dry block DB-35 #1187", "--certificate", pdf });
        // A failed calibration still produces its certificate; the checks below read the file this
        // run wrote.
        QCOMPARE(r.code, 6);

        const QString info = output("pdfinfo", { pdf });
        // The line end in the pattern holds the count to exactly 1; without it 10 or 12 pages
        // would match too.
        QVERIFY2(info.contains(QRegularExpression("Pages: +1\n")), qPrintable(info));
        QVERIFY2(info.contains("(A4)"), qPrintable(info));
        // Every font embedded.
        const QStringList fonts = output("pdffonts", { pdf }).split('\n', Qt::SkipEmptyParts).mid(2);
        // The two heading lines of pdffonts are already dropped. With no fonts left the loop below
        // would check nothing and pass.
        QVERIFY(!fonts.isEmpty());
        // The pattern is tied to the end of the line because font names and types may hold spaces.
        // Read from there, the columns are the object number and generation, then unicode, subset
        // and embedded, the one that must be yes.
        for (const QString& font : fonts)
            QVERIFY2(font.contains(QRegularExpression(" yes +(yes|no) +(yes|no) +\\d+ +\\d+$")), qPrintable(font));
        // With -layout the cells of a table row stay on one text line, which the row patterns
        // below rely on.
        const QString text = output("pdftotext", { "-layout", pdf, "-" });
        for (const QString& word :
            words + QStringList { "4711", "Li Wei", "dry block DB-35 #1187", "25.3", "26.5", "26.0", "-0.7", "-0.8" })
            QVERIFY2(text.contains(word), qPrintable(word + " is not in:\n" + text));
        // Each point's row: reference, as found, offset before and after, as left, error.
        QVERIFY2(text.contains(QRegularExpression("25\\.3 +26\\.0 +0\\.0 +-0\\.7 +25\\.3 +0\\.0")), qPrintable(text));
        // This is channel 2, trimmed by -0.8 at the first point. It still reads 25.3 against a
        // reference of 26.5, so the error is 25.3 - 26.5 = -1.2 and the offset is the same before
        // and after.
        QVERIFY2(text.contains(QRegularExpression("26\\.5 +25\\.3 +-0\\.8 +-0\\.8 +25\\.3 +-1\\.2")), qPrintable(text));
        // No text smaller than 8 pt: poppler gives each word's box, in points.
        const QString boxes = output("pdftotext", { "-bbox", pdf, "-" });
        // The raw string needs its own delimiter, re, because the pattern contains a closing
        // bracket followed by a quote, which would end a plain raw string. The two captures are
        // the top and bottom of a word's box.
        static const QRegularExpression word(
            R"re(<word xMin="[\d.]+" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)")re");
        int seen = 0;
        for (auto m = word.globalMatch(boxes); m.hasNext(); ++seen) {
            const auto w = m.next();
            QVERIFY2(w.captured(2).toDouble() - w.captured(1).toDouble() >= 8.0, qPrintable(w.captured(0)));
        }
        // Guards the loop above: if the pattern stopped matching poppler's output, no box would be
        // measured and the size check would pass unnoticed.
        QVERIFY(seen > 50);
    }

    // vt58ctl's other commands pay nothing for the certificate: the graphics are the helper's.
    void vt58ctlLinksNoGraphicsLibrary()
    {
        const QString ctl = qEnvironmentVariable("VT58_CTL");
        const QStringList libs = needed(ctl);
        // An empty list, as when readelf fails, would pass the loop below; a library that has to
        // be there proves that the list was read.
        QVERIFY2(libs.contains("libc.so.6"), qPrintable(libs.join(' ')));
        for (const QString& lib : libs)
            QVERIFY2(!lib.contains(QRegularExpression(
                         "Qt|cairo|pango|freetype|fontconfig|png|X11|GL", QRegularExpression::CaseInsensitiveOption)),
                qPrintable(lib));
        const QString helper = QFileInfo(ctl).absolutePath() + "/vt58-certificate";
        // The counterpart of the loop above: the graphics library is found in the helper, which
        // sits in the same folder as vt58ctl.
        QVERIFY2(needed(helper).contains("libQt6Gui.so.6"), qPrintable(needed(helper).join(' ')));
    }

    // The helper takes its data as data: anything that is not a line of it is refused whole.
    void certificateHelperRefusesWhatIsNotItsData_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("code");
        // One record per line with its fields separated by tabs. The point's last field is empty,
        // hence the tab before its line end. The refused inputs below, except the one with no
        // verdict, keep this text whole and add one thing wrong.
        const QByteArray good = "lang\ten\nid\t7\nverdict\tPASS\npoint\t1\t0.0\t0.0\t0.0\t0.0\t0.0\t0.0\tPASS\t\n";
        QTest::newRow("its data") << QStringList {} << good << 0;
        QTest::newRow("an argument") << QStringList { "/tmp/x.pdf" } << good << 2;
        QTest::newRow("a line of another kind") << QStringList {} << good + "$(touch /tmp/x)\n" << 2;
        QTest::newRow("a point short of its fields") << QStringList {} << good + "point\t1\t0.0\n" << 2;
        QTest::newRow("no verdict") << QStringList {} << QByteArray("id\t7\n") << 2;
        // 64 KiB is 65536 bytes, so 70000 more are over the limit whatever the length of the good
        // part.
        QTest::newRow("more than 64 KiB") << QStringList {} << good + QByteArray(70000, 'x') << 2;
    }

    void certificateHelperRefusesWhatIsNotItsData()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, code);
        QProcess p;
        p.start(QFileInfo(qEnvironmentVariable("VT58_CTL")).absolutePath() + "/vt58-certificate", args);
        QVERIFY(p.waitForStarted());
        p.write(input);
        // The data has no closing record, so only the end of standard input tells the helper that
        // it has everything.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), code);
        const QByteArray out = p.readAllStandardOutput();
        // Compared both ways: success has to put a PDF on standard output, and a refusal must not
        // even begin one.
        QCOMPARE(out.startsWith("%PDF-"), code == 0);
    }

    void lineCalibratesEachModuleWithOneRow()
    {
        Site site;
        SimProcess sim({ "--com", "4", "--quiet", "--ch1-error", "0.7", "--offset1", "-0.3" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const QString profile = site.file("golden.ini");
        // The profile asks for type J and offset 0.0. The type has to reach the module, while
        // --keep-offsets has to hold the 0.0 back from the module's own -0.3.
        QVERIFY(writeFile(profile, "[module]\nch1.type=J\nch1.offset=0.0\n"));
        const QString report = site.file("line.csv");
        CtlChild line({ "line", profile, "-p", "COM4", "--keep-offsets", "--calibrate", "--reference", "25.3",
            "--no-prompt", "--report", report, "--certificate", site.file("cert-{id}.pdf") });
        QVERIFY2(line.waitFor("PASS 14972\n"), qPrintable(line.err()));
        QVERIFY(line.interrupt(5000) != -1);
        // The module was found reading 25.3 + 0.7 - 0.3 = 25.7. The trim adds 25.3 - 25.7 = -0.4
        // to the offset it had, and -0.3 - 0.4 = -0.7. Starting from the profile's 0.0 would
        // record other figures. Type 2 stays K because the profile does not name it.
        QVERIFY(sim.command("show").contains("type1=J type2=K offset1=-0.7"));
        const QStringList rows = linesOf(report);
        QCOMPARE(rows.size(), 2);
        // One row holds both channels of a module. Only channel 1 is calibrated here, so the six
        // ch2 fields stay empty between the PASS and the tolerance.
        QVERIFY2(rows[0].endsWith(",result,reason,reference,ch1.as_found,ch1.offset_before,ch1.offset_after,"
                                  "ch1.as_left,ch1.error,ch1.verdict,ch2.as_found,ch2.offset_before,"
                                  "ch2.offset_after,ch2.as_left,ch2.error,ch2.verdict,tolerance,operator,instrument"),
            qPrintable(rows[0]));
        // The profile's offset kept off; the trim from the module's own -0.3.
        QVERIFY2(
            rows[1].contains(",-0.3,,0.0,,pass,,25.3,25.7,-0.3,-0.7,25.3,0.0,PASS,,,,,,,0.2,,"), qPrintable(rows[1]));
    }

    void simulatorSettlesAfterASet()
    {
        Site site;
        SimProcess sim({ "--com", "1", "--quiet", "--settle", "2s" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        QCOMPARE(sim.command("set ch1-error 0.7"), QString("ok set ch1-error 0.7"));
        // 25.3 + 0.7 at once, although settling takes 2 s: a change of the sensor error is not
        // smoothed, only a new temperature is.
        QCOMPARE(runCtl({ "read", "ch1.temp", "--port", "COM1" }).out, QString("ch1.temp     26.0 °C\n"));
        QElapsedTimer since;
        QCOMPARE(sim.command("set ch1 100"), QString("ok set ch1 100"));
        // Started after the simulator's acknowledgement, so the time measured can be slightly
        // shorter than the real settling; the last check therefore asks for 1800 ms and not 2000.
        since.start();
        const Run early = runCtl({ "read", "ch1.temp", "--port", "COM1" });
        // Taken once the read has ended, so the reading itself is no older than this. On a slow
        // machine the time exceeds 1000 ms and the check of the early value is left out.
        const qint64 earlyMs = since.elapsed();
        // Split at spaces, the last field is the unit with its line end and the one before it is
        // the number, however many spaces pad the name.
        const double earlyValue = early.out.section(' ', -2, -2).toDouble();
        // Half-way through the settling at most, the reading is still well short of 100.7.
        if (earlyMs < 1000)
            QVERIFY2(earlyValue > 26.0 && earlyValue < 90.0, qPrintable(early.out));
        // The loop ends on the settled value, 100 + 0.7 = 100.7, or after 10 s; the check behind
        // it tells the two apart.
        QDeadlineTimer deadline(10000);
        QString now;
        while (
            !(now = runCtl({ "read", "ch1.temp", "--port", "COM1" }).out).contains(" 100.7 ") && !deadline.hasExpired())
            QTest::qWait(100);
        QVERIFY2(now.contains(" 100.7 "), qPrintable(now));
        QVERIFY2(since.elapsed() >= 1800, qPrintable(QString::number(since.elapsed())));
    }
};

// Runs on a QCoreApplication, so the cases need no display.
QTEST_GUILESS_MAIN(TstCtlCalibrateSim)
#include "tst_ctl_calibrate_sim.moc"
