// vt58ctl as a station's service runs it: the command line from a file, and standard error
// going to the system journal (JOURNAL_STREAM naming it), where the lines carry no time of their
// own, since the journal stamps each; anywhere else they keep it.

#include "CtlSite.h"
#include "Files.h"
#include "SimProcess.h"

#include <QProcess>
#include <QTemporaryFile>
#include <QtTest>

#include <sys/stat.h>

using vt58::test::linesOf;
using vt58::test::SimProcess;
using vt58::test::Site;
using vt58::test::writeFile;

class TstCtlJournal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(!qEnvironmentVariable("VT58_CTL").isEmpty()); }
    void traceStampedUnlessTheJournalTakesIt_data();
    void traceStampedUnlessTheJournalTakesIt();
};

void TstCtlJournal::traceStampedUnlessTheJournalTakesIt_data()
{
    QTest::addColumn<QString>("stream"); // JOURNAL_STREAM: "self" for standard error's own, "-" unset
    QTest::addColumn<bool>("stamped");
    QTest::newRow("standard error is the journal's stream") << "self" << false;
    QTest::newRow("no journal") << "-" << true;
    QTest::newRow("another stream: the journal has stdout only") << "other" << true;
    QTest::newRow("the same inode on another device") << "other device" << true;
    QTest::newRow("not device:inode") << "journal" << true;
    QTest::newRow("trailing text after the inode") << "self+x" << true;
}

void TstCtlJournal::traceStampedUnlessTheJournalTakesIt()
{
    QFETCH(QString, stream);
    QFETCH(bool, stamped);
    Site site;
    SimProcess sim({ "--com", "1", "--quiet" }, site.mapPath());
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    QVERIFY(writeFile(site.file("line1.conf"), "read id\nport COM1\nverbose\n"));

    QTemporaryFile err;
    QTemporaryFile other;
    QVERIFY(err.open() && other.open());
    struct stat self { };
    struct stat elsewhere { };
    QCOMPARE(::fstat(err.handle(), &self), 0);
    QCOMPARE(::fstat(other.handle(), &elsewhere), 0);
    const auto named = [](dev_t dev, ino_t ino) { return QString("%1:%2").arg(quint64(dev)).arg(quint64(ino)); };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("JOURNAL_STREAM");
    if (stream == "self")
        env.insert("JOURNAL_STREAM", named(self.st_dev, self.st_ino));
    else if (stream == "other")
        env.insert("JOURNAL_STREAM", named(elsewhere.st_dev, elsewhere.st_ino));
    else if (stream == "other device")
        env.insert("JOURNAL_STREAM", named(self.st_dev + 1, self.st_ino));
    else if (stream == "self+x")
        env.insert("JOURNAL_STREAM", named(self.st_dev, self.st_ino) + "x");
    else if (stream != "-")
        env.insert("JOURNAL_STREAM", stream);

    QProcess p;
    p.setProcessEnvironment(env);
    // The file as standard error, as the service manager hands its stream over.
    p.setStandardErrorFile(err.fileName(), QIODevice::Append);
    p.start(qEnvironmentVariable("VT58_CTL"), { "--config", site.file("line1.conf") });
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains("14972"));

    // -v names where each line option came from, then traces the request and its reply.
    const QStringList all = linesOf(err.fileName());
    QCOMPARE(all.size(), 3);
    QVERIFY2(all[0].startsWith("vt58ctl: --port COM1 (" + site.file("line1.conf") + " line 2), "), qPrintable(all[0]));
    const QStringList lines = all.mid(1);
    const QRegularExpression time(R"(^\d\d:\d\d:\d\d\.\d{3} )");
    QCOMPARE(lines[0].contains(time), stamped);
    QCOMPARE(lines[1].contains(time), stamped);
    QVERIFY2(lines[0].endsWith("-> 01 03 00 21 00 01 D4 00"), qPrintable(lines[0]));
    QVERIFY2(lines[1].contains("<- 01 03 02"), qPrintable(lines[1]));
    if (!stamped)
        QVERIFY2(lines[0].startsWith("-> ") && lines[1].startsWith("<- "), qPrintable(all.join('\n')));
}

QTEST_GUILESS_MAIN(TstCtlJournal)
#include "tst_ctl_journal.moc"
