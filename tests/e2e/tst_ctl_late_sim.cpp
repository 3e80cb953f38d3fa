// vt58ctl against the real simulator answering late, each reply with a delay of its own: every
// value printed, saved or reported with exit 0 is the module's; anything else is a failure exit.

#include "CtlProcess.h"
#include "Files.h"
#include "Pty.h"
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QtTest>

using vt58::test::CtlChild;
using vt58::test::CtlRun;
using vt58::test::PrivatePortMap;
using vt58::test::runCtl;
using vt58::test::SimProcess;
using vt58::test::writeFile;

namespace {
// The module of the first report: offsets whose register values are the codes of J and R.
const QStringList Module { "--com", "1", "--quiet", "--id", "4444", "--offset1", "0.1", "--offset2", "0.2" };

QStringList withoutFirstLine(const QString& text)
{
    return text.split('\n').mid(1);
}

// The line loop until its first verdict and a few probes after it, then Ctrl+C.
CtlRun runLine(const QStringList& args)
{
    CtlChild line(args);
    line.waitFor(QRegularExpression("\n"));
    QDeadlineTimer after(1500);
    while (!after.hasExpired() && line.p.state() != QProcess::NotRunning)
        line.p.waitForReadyRead(100);
    CtlRun r;
    r.code = line.interrupt();
    r.out = line.out();
    r.err = line.err();
    return r;
}
} // namespace

class TstCtlLateSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(!qEnvironmentVariable("VT58_CTL").isEmpty()); }
    void theFirstReportsDelays_data();
    void theFirstReportsDelays();
    void valuesWithExitZeroAreTheModules_data();
    void valuesWithExitZeroAreTheModules();
};

void TstCtlLateSim::theFirstReportsDelays_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("read") << QStringList { "read", "--port", "COM1" };
    QTest::newRow("save") << QStringList { "save", "-", "--port", "COM1" };
}

void TstCtlLateSim::theFirstReportsDelays()
{
    QFETCH(QStringList, args);
    PrivatePortMap map;
    SimProcess sim(Module, QString::fromStdString(map.path()));
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    const CtlRun truth = runCtl(args);
    QCOMPARE(truth.code, 0);
    // The first request answered 620 ms late, the next two 480 ms, the rest at once.
    QCOMPARE(sim.command("set delay 620,480,480,0"), QString("ok set delay 620,480,480,0"));
    const CtlRun r = runCtl(args);
    QVERIFY2(r.code == 0 || r.code == 4, qPrintable(r.err));
    if (r.code == 0)
        QCOMPARE(withoutFirstLine(r.out), withoutFirstLine(truth.out));
}

void TstCtlLateSim::valuesWithExitZeroAreTheModules_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("seed");
    for (const char* command : { "read", "save", "apply" })
        for (int seed : { 1, 2, 3 })
            QTest::addRow("%s, seed %d", command, seed) << QString(command) << seed;
    for (const char* command : { "watch", "scan", "line" })
        QTest::addRow("%s, seed 1", command) << QString(command) << 1;
}

void TstCtlLateSim::valuesWithExitZeroAreTheModules()
{
    QFETCH(QString, command);
    QFETCH(int, seed);
    QTemporaryDir dir;
    const QString profile = dir.filePath("p.ini");
    QVERIFY(writeFile(profile, "[module]\nch1.type=J\nch2.type=R\nch1.offset=0.3\n"));
    const QMap<QString, QStringList> argsOf {
        { "read", { "read", "--port", "COM1" } },
        { "save", { "save", "-", "--port", "COM1" } },
        { "apply", { "apply", profile, "--port", "COM1" } },
        { "watch", { "watch", "--port", "COM1", "--count", "4", "--interval", "0.5", "--format", "csv" } },
        { "scan", { "scan", "--port", "COM1", "--addresses", "1-4", "--format", "csv" } },
        { "line", { "line", profile, "--port", "COM1" } },
    };
    const QStringList args = argsOf[command];
    QStringList simArgs = Module + QStringList { "--seed", QString::number(seed) };
    if (command == "scan")
        simArgs = QStringList { "--com", "1", "--quiet", "--modules", "1:1000,2:2000,3:3000", "--seed",
            QString::number(seed) };
    PrivatePortMap map;
    SimProcess sim(simArgs, QString::fromStdString(map.path()));
    QVERIFY2(sim.started(), qPrintable(sim.error()));
    // The truth, from the module answering at once; apply's is the profile in the module.
    const CtlRun truth = command == "apply" || command == "line" ? CtlRun {} : runCtl(args);
    // Around the wire-time timeouts of 266 to 283 ms, on both sides of them and beyond.
    QCOMPARE(sim.command("set delay 0-700"), QString("ok set delay 0-700"));
    const CtlRun r = command == "line" ? runLine(args) : runCtl(args, 120000);
    const QString why = QString("exit %1\n%2%3").arg(r.code).arg(r.out, r.err);
    const QString show = sim.command("show");
    const bool profileIn = show.contains("type1=J") && show.contains("type2=R") && show.contains("offset1=0.3");
    if (command == "read" || command == "save") {
        QVERIFY2(r.code == 0 || r.code == 4, qPrintable(why));
        if (r.code == 0)
            QVERIFY2(withoutFirstLine(r.out) == withoutFirstLine(truth.out), qPrintable(why));
    } else if (command == "apply") {
        QVERIFY2(r.code == 0 || r.code == 4, qPrintable(why));
        if (r.code == 0)
            QVERIFY2(profileIn, qPrintable(why + show));
    } else if (command == "watch") {
        // Each row that answered carries the module's values.
        for (const QString& row : r.out.split('\n').filter(",ok,"))
            QVERIFY2(row.contains(",COM1,1,4444,25.4,26.7,31.0,254,267,310,ok,"), qPrintable(why));
    } else if (command == "scan") {
        for (const QString& row : r.out.split('\n').filter(",answered,")) {
            const QStringList cells = row.split(',');
            QVERIFY2(cells[2] == QString::number(1000 * cells[0].toInt()), qPrintable(why));
        }
    } else {
        for (const QString& verdict : r.out.split('\n', Qt::SkipEmptyParts)) {
            QVERIFY2(verdict.startsWith("PASS 4444") || verdict.startsWith("FAIL 4444")
                    || verdict.startsWith("FAIL (no ID)"),
                qPrintable(why));
            if (verdict.startsWith("PASS"))
                QVERIFY2(profileIn, qPrintable(why + show));
        }
    }
}

QTEST_GUILESS_MAIN(TstCtlLateSim)
#include "tst_ctl_late_sim.moc"
