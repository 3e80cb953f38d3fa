// The vt58ctl program against the real simulator and its faults, each test on a private port
// map and a private settings folder.

#include "CtlProcess.h"
#include "CtlSite.h"
#include "Files.h"
#include "Pty.h"
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <poll.h>
#include <unistd.h>

using vt58::test::CtlChild;
using vt58::test::linesOf;
using vt58::test::PrivatePortMap;
using vt58::test::Pty;
using vt58::test::SimProcess;
using vt58::test::writeFile;

namespace {

using Run = vt58::test::CtlRun;
using vt58::test::runCtl;

using vt58::test::Site;

void startCtl(QProcess& p, const QStringList& args)
{
    p.start(qEnvironmentVariable("VT58_CTL"), args);
}

} // namespace

class TstCtlSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(!qEnvironmentVariable("VT58_CTL").isEmpty()); }

    void readAllAsJson()
    {
        Site site;
        SimProcess sim({ "--com", "1", "--quiet", "--ch2", "open", "--type1", "J", "--offset1", "-0.4", "--id", "4660",
                           "--module-temp", "-3.5" },
            site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const Run r = runCtl({ "read", "--port", "COM1", "--format", "json" });
        QCOMPARE(r.code, 0);
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(o.size(), 12);
        QCOMPARE(o["address"].toInt(), 1);
        QCOMPARE(o["baud"].toInt(), 9600);
        QCOMPARE(o["parity"].toString(), QString("none"));
        QCOMPARE(o["stop"].toDouble(), 1.0);
        QCOMPARE(o["ch1.type"].toString(), QString("J"));
        QCOMPARE(o["ch1.offset"].toDouble(), -0.4);
        QCOMPARE(o["ch1.temp"].toDouble(), 24.9);
        QVERIFY(o["ch2.temp"].isNull());
        QCOMPARE(o["module.temp"].toDouble(), -3.5);
        QCOMPARE(o["id"].toInt(), 4660);
        QCOMPARE(r.err, QString());
    }

    void writeIsVerifiedAndFollowsTheNewLineSettings()
    {
        Site site;
        SimProcess sim({ "--com", "2", "--quiet" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        Run r = runCtl({ "write", "ch2.type=T", "baud=19200", "address=7", "parity=even", "--port", "COM2" });
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains("ch2.type     T              verified"));
        QVERIFY(r.err.contains("--address 7 --baud 19200 --parity even --stop 1"));
        QVERIFY(sim.command("show").contains("address=7"));
        r = runCtl({ "read", "ch2.type", "address", "--port", "COM2", "--address", "7", "--baud", "19200", "--parity",
            "even", "--format", "csv" });
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QString("ch2.type,address\nT,7\n"));
        QCOMPARE(runCtl({ "read", "id", "--port", "COM2" }).code, 4);
    }

    void settingsModeGoesFirst()
    {
        Site site;
        SimProcess sim({ "--com", "2", "--quiet" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        QVERIFY(sim.command("show").contains("settings-mode=off"));
        QCOMPARE(runCtl({ "write", "ch1.offset=12.7", "--settings-mode", "--port", "COM2" }).code, 0);
        const QString state = sim.command("show");
        QVERIFY(state.contains("settings-mode=on"));
        QVERIFY(state.contains("offset1=12.7"));
    }

    void faults_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<QStringList>("ctlArgs");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        const QStringList read { "read", "--port", "COM3" };
        QTest::newRow("every request dropped") << QStringList { "--drop", "100" } << read << 4 << "no answer";
        QTest::newRow("some dropped, retried")
            << QStringList { "--drop", "30", "--seed", "5" } << (read + QStringList { "--retries", "12" }) << 0 << "";
        QTest::newRow("every CRC bad") << QStringList { "--bad-crc", "100" } << read << 4 << "wrong CRC";
        QTest::newRow("reply later than the timeout") << QStringList { "--delay", "400" } << read << 4 << "no answer";
        QTest::newRow("a timeout that allows the delay")
            << QStringList { "--delay", "400" } << QStringList { "read", "id", "--port", "COM3", "--timeout", "900" }
            << 0 << "";
        QTest::newRow("exception") << QStringList { "--exception", "2" } << read << 5 << "illegal data address";
        QTest::newRow("writes ignored") << QStringList { "--ignore-writes" }
                                        << QStringList { "write", "ch1.offset=1.2", "--port", "COM3" } << 6
                                        << "ch1.offset wrote 1.2, reads 0.0";
        QTest::newRow("a stray byte before the reply") << QStringList { "--noise", "--seed", "2" } << read << 0 << "";
        QTest::newRow("reply in two halves") << QStringList { "--split", "20" } << read << 0 << "";
        QTest::newRow("port not in the map")
            << QStringList {} << QStringList { "read", "--port", "COM9" } << 3 << "COM9";
    }
    void faults()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(QStringList, ctlArgs);
        QFETCH(int, code);
        QFETCH(QString, says);
        Site site;
        SimProcess sim(QStringList { "--com", "3", "--quiet" } + simArgs, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const Run r = runCtl(ctlArgs);
        QVERIFY2(r.code == code, qPrintable(r.err));
        if (code == 0) {
            QVERIFY(!r.out.isEmpty());
        } else {
            QVERIFY(r.err.contains(says));
            QCOMPARE(r.err.count('\n'), 1);
        }
    }

    void profileAppliedToThreeModulesWithAReport()
    {
        Site site;
        SimProcess golden(
            { "--com", "1", "--quiet", "--type1", "E", "--type2", "N", "--offset2", "0.7" }, site.mapPath());
        QVERIFY2(golden.started(), qPrintable(golden.error()));
        const QString profile = site.file("oven.ini");
        const QString report = site.file("shift.csv");
        QCOMPARE(runCtl({ "save", profile, "--port", "COM1" }).code, 0);
        QVERIFY(linesOf(profile).contains("ch2.offset=0.7"));
        const char* ids[] = { "101", "102", "103" };
        for (int i = 0; i < 3; ++i) {
            SimProcess module({ "--com", "4", "--quiet", "--id", ids[i] }, site.mapPath());
            QVERIFY2(module.started(), qPrintable(module.error()));
            const Run r = runCtl({ "apply", profile, "--port", "COM4", "--report", report });
            QVERIFY2(r.code == 0, qPrintable(r.err));
            QVERIFY(module.command("show").contains("type2=N"));
        }
        const QStringList rows = linesOf(report);
        QCOMPARE(rows.size(), 4);
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(rows[i + 1].contains(QString(",COM4,%1,").arg(ids[i])), qPrintable(rows[i + 1]));
            QVERIFY(rows[i + 1].contains(",K,E,K,N,0.0,0.0,0.0,0.7,pass,"));
        }
    }

    void sweepFindsTheModulesPortAndRate()
    {
        Site site;
        SimProcess sim({ "--com", "2", "--quiet", "--baud", "19200", "--address", "33" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const Run r = runCtl({ "scan", "--format", "csv" });
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QString("port,device,baud,address\nCOM2,%1,19200,33\n").arg(sim.comLink()));
    }

    void addressScanFindsTheModule()
    {
        Site site;
        SimProcess sim({ "--com", "1", "--quiet", "--address", "9" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const Run r = runCtl({ "scan", "--port", "COM1", "--addresses", "1-12" });
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(r.out, QString("9        answered   14972\n"));
        QVERIFY(r.err.contains("1 of 12 addresses answered"));
    }

    void watchLogsUntilCtrlCAndGivesThePortBack()
    {
        Site site;
        SimProcess sim({ "--com", "1", "--quiet" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const QString csv = site.file("log.csv");
        QProcess watch;
        startCtl(watch, { "watch", "--port", "COM1", "--interval", "0.1", "--csv", csv });
        QTRY_VERIFY_WITH_TIMEOUT(linesOf(csv).size() >= 4, 10000);
        ::kill(static_cast<pid_t>(watch.processId()), SIGINT);
        QVERIFY(watch.waitForFinished(5000));
        QCOMPARE(watch.exitCode(), 0);
        const QString err = QString::fromUtf8(watch.readAllStandardError());
        QVERIFY2(err.contains(", lost 0 (0.0 %)"), qPrintable(err));
        const QStringList rows = linesOf(csv);
        QCOMPARE(rows[0],
            QString("time,port,address,id,ch1.temp,ch2.temp,module.temp,ch1.raw,ch2.raw,module.raw,status,"
                    "response_ms"));
        QVERIFY2(rows[1].contains(",COM1,1,14972,25.3,26.5,31.0,253,265,310,ok,"), qPrintable(rows[1]));
        // Every row that the program wrote reached the file, and the port opens again at once.
        QCOMPARE(QString::fromUtf8(watch.readAllStandardOutput()).count('\n'), rows.size() - 1);
        QVERIFY(!QFile::exists("/run/lock/LCK.." + sim.ttyPath().mid(5).replace('/', '_')));
        QCOMPARE(runCtl({ "read", "id", "--port", "COM1" }).code, 0);
    }

    void watchSurvivesTheAdapterAndPollsEachModule()
    {
        Site site;
        SimProcess sim({ "--com", "3", "--quiet", "--modules", "1:14972,2:4242" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const QString csv = site.file("line.csv");
        QProcess watch;
        startCtl(watch, { "watch", "-p", "COM3", "-a", "1,2", "-i", "0.2", "--csv", csv, "--retries", "0" });
        const auto rowsWith = [&](const QString& text) { return linesOf(csv).filter(text).size(); };
        QTRY_VERIFY_WITH_TIMEOUT(rowsWith(",ok,") >= 4, 10000);
        QCOMPARE(sim.command("unplug"), QString("ok unplugged"));
        QTRY_VERIFY_WITH_TIMEOUT(rowsWith(",port lost,") >= 4, 10000);
        QVERIFY(sim.command("plug").startsWith("ok plugged"));
        QCOMPARE(sim.command("remove 2"), QString("ok remove 2"));
        QTRY_VERIFY_WITH_TIMEOUT(rowsWith(",no answer,") >= 2, 15000);
        ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
        QVERIFY(watch.waitForFinished(5000));
        QCOMPARE(watch.exitCode(), 0);

        const QStringList rows = linesOf(csv);
        QCOMPARE(rows.front(),
            QString(
                "time,port,address,id,ch1.temp,ch2.temp,module.temp,ch1.raw,ch2.raw,module.raw,status,response_ms"));
        // One row per module and slot, in turn, each whole.
        for (int i = 1; i < rows.size(); ++i) {
            const QStringList cells = rows[i].split(',');
            QCOMPARE(cells.size(), 12);
            QCOMPARE(cells[2], QString::number(2 - i % 2));
            if (cells[10] == "ok") {
                QCOMPARE(cells[3], QString(cells[2] == "1" ? "14972" : "4242"));
                QVERIFY(!cells[11].isEmpty());
            } else {
                QVERIFY2(cells[10] == "port lost" || cells[10] == "no answer", qPrintable(rows[i]));
                QCOMPARE(cells.mid(4, 6).join(""), QString());
                QCOMPARE(cells[11], QString());
            }
        }
        // The module at 1 answered again after the replug; the one taken off did not.
        const int lastLost = rows.lastIndexOf(QRegularExpression(".*,port lost,.*"));
        QVERIFY(rows.mid(lastLost).filter(",1,14972,").filter(",ok,").size() >= 1);
        QVERIFY(rows.mid(lastLost).filter(",2,").filter(",ok,").isEmpty());
        QCOMPARE(QString::fromUtf8(watch.readAllStandardOutput()).count('\n'), rows.size() - 1);
    }

    void lineLoopAppliesEachModuleOnce()
    {
        Site site;
        SimProcess sim({ "--com", "4", "--quiet" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        QCOMPARE(sim.command("remove 1"), QString("ok remove 1"));
        const QString profile = site.file("line7.ini");
        QVERIFY(writeFile(profile, "[module]\nbaud=19200\nch1.type=J\nch1.offset=-0.4\n"));
        const QString report = site.file("shift.csv");
        CtlChild loop({ "line", profile, "-p", "COM4", "--report", report });
        QVERIFY(loop.waitFor("waiting for a module", true));
        // A fresh module at the factory's 9600 bit/s: the profile moves it to 19200.
        QCOMPARE(sim.command("add 1:101"), QString("ok add 1:101"));
        QVERIFY2(loop.waitFor("PASS 101\n"), qPrintable(loop.out()));
        QVERIFY(sim.command("show").contains("baud=6 (19200 bit/s) stop=0 (1) parity=0 (none) type1=J"));
        QCOMPARE(sim.command("remove 1"), QString("ok remove 1"));
        QVERIFY(loop.waitFor("module 101 taken off", true));
        // The next one runs at the profile's rate already, and keeps its old values: a FAIL with
        // what differs.
        QCOMPARE(sim.command("set ignore-writes on"), QString("ok set ignore-writes on"));
        QCOMPARE(sim.command("set baud 19200"), QString("ok set baud 19200"));
        QCOMPARE(sim.command("add 7:102"), QString("ok add 7:102"));
        QVERIFY2(loop.waitFor("FAIL 102: "), qPrintable(loop.out()));
        QCOMPARE(loop.interrupt(5000), 6);
        const QString out = loop.out();
        // Each module once, however long it stayed on the line.
        QCOMPARE(out.count("PASS"), 1);
        QCOMPARE(out.count("FAIL"), 1);
        QVERIFY2(
            out.contains("FAIL 102: ch1.type wrote J, reads K; ch1.offset wrote -0.4, reads 0.0\n"), qPrintable(out));
        QVERIFY(loop.err().contains("1 passed, 1 failed"));
        const QStringList rows = linesOf(report);
        QCOMPARE(rows.size(), 3);
        QVERIFY(rows[1].contains(",COM4,101,") && rows[1].endsWith(",pass,"));
        QVERIFY(rows[2].contains(",COM4,102,") && rows[2].contains(",fail,"));
    }

    // The line options' defaults: the command line, then VT58CTL_..., then the defaults file of
    // the settings folder; -v tells where each came from, and a bad one names its source.
    void lineDefaultsFromTheEnvironmentAndTheFile()
    {
        Site site;
        SimProcess sim(
            { "--com", "2", "--quiet", "--baud", "19200", "--parity", "even", "--address", "7" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const QString file = site.config.filePath("vt58ctl/defaults.ini");
        QVERIFY(QDir().mkpath(site.config.filePath("vt58ctl")));
        QVERIFY(writeFile(file, "[defaults]\nport=COM2\nbaud=4800\nparity=even\n"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VT58CTL_BAUD", "19200");
        env.insert("VT58CTL_ADDRESS", "9");
        p.setProcessEnvironment(env);
        Run r = runCtl(p, { "read", "id", "-v", "-a7" });
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.startsWith("vt58ctl: --port COM2 (" + file
                     + " line 2), --baud 19200 (VT58CTL_BAUD), --parity "
                       "even ("
                     + file + " line 4), --stop 1 (built in), --address 7 (command line)\n"),
            qPrintable(r.err));
        QVERIFY(r.out.startsWith("id"));

        env.insert("VT58CTL_STOP", "3");
        p.setProcessEnvironment(env);
        r = runCtl(p, { "read", "id" });
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.startsWith("vt58ctl: VT58CTL_STOP: stop=3: --stop takes 1 or 2"), qPrintable(r.err));
    }

    // A device path may hold bytes that are not UTF-8; every JSON line still parses.
    void aPortPathThatIsNotUtf8StillGivesJson()
    {
        Site site;
        SimProcess sim({ "--quiet" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const QByteArray link = QFile::encodeName(site.files.path()) + "/port-\xff\xfe";
        QCOMPARE(::symlink(QFile::encodeName(sim.ttyPath()).constData(), link.constData()), 0);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DIR", site.files.path());
        p.setProcessEnvironment(env);
        // The path goes to vt58ctl as bytes, through the shell: QProcess takes only text.
        p.start("/bin/sh",
            { "-c",
                "exec \"$VT58_CTL\" watch -f json --count 2 -i 0.1 --port \"$(printf '%s/port-\\377\\376' "
                "\"$DIR\")\"" });
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        // The bytes as they came: a reader that replaced bad UTF-8 itself would hide the fault.
        const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
        QCOMPARE(lines.size(), 3);
        for (const QByteArray& line : lines.mid(0, 2)) {
            QJsonParseError error {};
            const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
            QVERIFY2(o["port"].toString().endsWith("/port-\ufffd\ufffd"), line.constData());
            QCOMPARE(o["status"].toString(), QString("ok"));
        }
    }

    void aHeldPortNamesItsHolder()
    {
        Site site;
        SimProcess sim({ "--com", "6", "--quiet" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        QProcess holder;
        startCtl(holder, { "watch", "-p", "COM6", "-i", "0.2" });
        QVERIFY(holder.waitForReadyRead(5000));
        const qint64 pid = holder.processId();
        const Run r = runCtl({ "read", "-p", "COM6" });
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        QVERIFY(holder.waitForFinished(5000));
        QCOMPARE(r.code, 3);
        QCOMPARE(r.err.count('\n'), 1);
        // The holder is known from its lock file, where the lock folder may be written: named once, plainly.
        if (QFileInfo("/run/lock").isWritable())
            QCOMPARE(r.err,
                "vt58ctl: COM6 is held by vt58ctl (process " + QString::number(pid) + "): stop it, then try again\n");
        else
            QVERIFY2(r.err.contains("COM6 is held by another program: close it"), qPrintable(r.err));
    }

    void quietPrintsNothingButErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("err");
        QTest::newRow("read") << QStringList { "read", "-p", "COM5", "-q" } << 0 << "";
        QTest::newRow("write that moves the module")
            << QStringList { "write", "address=3", "-p", "COM5", "--quiet" } << 0 << "";
        QTest::newRow("scan with its summary")
            << QStringList { "scan", "-p", "COM5", "--addresses", "1-2", "-q" } << 0 << "";
        QTest::newRow("an error still shows") << QStringList { "read", "-p", "COM6", "-q" } << 3 << "vt58ctl: COM6";
    }
    void quietPrintsNothingButErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, err);
        Site site;
        SimProcess sim({ "--com", "5", "--quiet" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const Run r = runCtl(args);
        QCOMPARE(r.code, code);
        QCOMPARE(r.out, QString());
        QVERIFY2(err.isEmpty() ? r.err.isEmpty() : r.err.startsWith(err), qPrintable(r.err));
    }

    void watchCountsLostFrames()
    {
        Site site;
        SimProcess sim({ "--com", "1", "--quiet", "--drop", "50", "--seed", "11" }, site.mapPath());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const Run r = runCtl(
            { "watch", "--port", "COM1", "--interval", "0.05", "--count", "6", "--retries", "0", "--format", "json" });
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out.count('\n'), 6);
        static const QRegularExpression stats(R"(frames sent (\d+), answered (\d+), lost (\d+) \(([\d.]+) %\))");
        const auto m = stats.match(r.err);
        QVERIFY2(m.hasMatch(), qPrintable(r.err));
        const int sent = m.captured(1).toInt();
        const int answered = m.captured(2).toInt();
        QCOMPARE(m.captured(3).toInt(), sent - answered);
        QVERIFY(sent > answered);
        QCOMPARE(m.captured(4), QString::number(100.0 * (sent - answered) / sent, 'f', 1));
    }

    void doctorFindsAnEchoingAdapter()
    {
        Site site;
        Pty adapter;
        QVERIFY(adapter.ok());
        QVERIFY(site.map.link(5, adapter.slavePath()));
        QProcess doctor;
        startCtl(doctor, { "doctor", "--port", "COM5" });
        // The adapter sends every byte straight back, and no module answers.
        QDeadlineTimer deadline(20000);
        while (!doctor.waitForFinished(5)) {
            QVERIFY(!deadline.hasExpired());
            pollfd p { adapter.masterFd(), POLLIN, 0 };
            if (::poll(&p, 1, 0) > 0) {
                unsigned char buf[256];
                const ssize_t n = ::read(adapter.masterFd(), buf, sizeof buf);
                if (n > 0)
                    QVERIFY(adapter.write(vt58::codec::Bytes(buf, buf + n)));
            }
        }
        QCOMPARE(doctor.exitCode(), 0);
        const QString out = QString::fromUtf8(doctor.readAllStandardOutput());
        QVERIFY2(out.contains("came back as itself"), qPrintable(out));
        QVERIFY(out.contains(QString::fromStdString("-> " + adapter.slavePath() + "  COM5")));
        // This test keeps the terminal open, so the doctor names it as the holder.
        QVERIFY(out.contains("held by process " + QString::number(::getpid())));
    }
};

QTEST_GUILESS_MAIN(TstCtlSim)
#include "tst_ctl_sim.moc"
