// The examples of the README and of the manual pages, run as written: each block is taken from
// the text, its commands run in one bash against the built programs and the simulator on a
// private port map, and what a transcript shows is compared with what the commands print (times,
// temporary folders, response times and the host name left open). A "^C" in a transcript is a
// Ctrl+C sent once the lines above it have come.

#include "Loopback.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using vt58::test::freePort;

namespace {

QString source(const QString& path)
{
    return QStringLiteral(VT58_SOURCE_DIR "/") + path;
}

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// One command as typed, with what the transcript shows it printing.
struct Step {
    QString command;
    QStringList shown; // empty and !checked: a block of commands without a transcript
    bool checked = false;
    int linesBeforeCtrlC = -1; // -1: it ends by itself
    // What happens beside it that the text tells in words (modules put on the line and taken
    // off): a bash script run meanwhile, with $file the step's output.
    QString stage;
    // A bash condition that, once true, brings the Ctrl+C (for a window, which prints nothing).
    QString ctrlCWhen;
};

Step commandStep(const QString& command, bool checked = false, int linesBeforeCtrlC = -1)
{
    return { command, {}, checked, linesBeforeCtrlC, {}, {} };
}

// The steps of the fenced blocks (```sh and ```console) of a part of a Markdown text.
QList<Step> markdownSteps(const QString& text)
{
    QList<Step> steps;
    QString kind;
    for (const QString& line : text.split('\n')) {
        if (line.startsWith("```")) {
            kind = kind.isEmpty() ? line.mid(3).trimmed() : QString();
            continue;
        }
        if (kind == "sh") {
            if (!line.trimmed().isEmpty() && !line.trimmed().startsWith('#'))
                steps.append(commandStep(line));
        } else if (kind == "console") {
            if (line.startsWith("$ ")) {
                steps.append(commandStep(line.mid(2), true));
            } else if (line.startsWith("> ") && !steps.isEmpty()) {
                steps.last().command += "\n" + line.mid(2);
            } else if (line == "^C" && !steps.isEmpty()) {
                steps.last().linesBeforeCtrlC = int(steps.last().shown.size());
            } else if (!steps.isEmpty()) {
                steps.last().shown.append(line);
            }
        }
    }
    return steps;
}

// The commands of the EXAMPLES of a manual page (.nf/.fi and .EX/.EE blocks), as a reader
// types them, each block ending what it started.
QList<Step> manSteps(const QString& page)
{
    const qsizetype from = page.indexOf("\n.SH EXAMPLES\n");
    const qsizetype to = page.indexOf("\n.SH ", from + 1);
    QList<Step> steps;
    bool inBlock = false;
    for (QString line : page.mid(from, to - from).split('\n')) {
        if (line == ".nf" || line == ".EX") {
            inBlock = true;
        } else if (line == ".fi" || line == ".EE") {
            inBlock = false;
            // Each block is an example of its own: what it left running ends with it.
            steps.append(commandStep("kill $(jobs -p) 2>/dev/null; wait; true"));
        } else if (inBlock && !line.isEmpty()) {
            line.replace("\\-", "-").replace("\\e", "\\");
            steps.append(commandStep(line));
        }
    }
    return steps;
}

// A shown line as a pattern: what differs from run to run is left open.
QRegularExpression patternOf(const QString& shown)
{
    QString p;
    for (const QChar c : shown) {
        if (QStringLiteral("\\^$.|?*+()[]{}").contains(c))
            p += '\\';
        p += c;
    }
    static const QList<std::pair<QRegularExpression, QString>> open = {
        { QRegularExpression(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\\\.\d{3}(\\\+|-)\d\d:\d\d)"),
            R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)" },
        { QRegularExpression(R"(\d+ ms)"), R"(\d+ ms)" },
        { QRegularExpression(R"(,ok,\d+$)"), R"(,ok,\d+)" },
        { QRegularExpression(R"("response_ms": \d+)"), R"("response_ms": \d+)" },
        { QRegularExpression(R"(/tmp/tmp\\\.\w+)"), R"(\S+)" },
        { QRegularExpression(R"(/home/tech/\\\.local/state)"), R"(\S+)" },
        { QRegularExpression(R"(bench1)"), R"([^/ ]+)" },
        { QRegularExpression(R"(spool-COM1-[0-9a-f]{16})"), R"(spool-COM1-[0-9a-f]{16})" },
        { QRegularExpression(R"(/dev/pts/\\\*)"), R"(/dev/pts/\d+)" },
        // A client's port, which the system picks.
        { QRegularExpression(R"(from 127\\\.0\\\.0\\\.1:\d+)"), R"(from 127\.0\.0\.1:\d+)" },
        // Why a module failed is the line loop's to say; that it failed is the example's.
        { QRegularExpression(R"(^(FAIL \d+:).*$)"), R"(\1 .*)" },
    };
    for (const auto& [from, to] : open)
        p.replace(from, to);
    return QRegularExpression("^" + p + "$");
}

// Runs the steps in one bash, in dir, with the built programs first on the PATH; each step's
// output and status in dir/.steps. False with why when the script did not run to its end.
bool runSteps(const QList<Step>& steps, const QString& dir, const QProcessEnvironment& env, QString& why)
{
    QString script = R"sh(out=$PWD/.steps
mkdir -p "$out"
cleanup() { kill $(jobs -p) 2>/dev/null; wait; }
trap cleanup EXIT
# Until the file has that many lines, within two minutes.
waitlines() { local i; for i in $(seq 1200); do [ "$(grep -c '' "$1")" -ge "$2" ] && return 0; sleep 0.1; done; return 1; }
last=0
)sh";
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString file = QString("\"$out/%1\"").arg(i);
        script += "(exit $last)\n";
        if (steps[i].linesBeforeCtrlC < 0) {
            script += "{ " + steps[i].command + "\n} >" + file + " 2>&1 </dev/null\nlast=$?\n";
        } else {
            // A process group of its own, as a terminal's foreground job, for the Ctrl+C.
            const QString body = QString("\"$out/%1.sh\"").arg(i);
            script += "cat >" + body + " <<'END-OF-STEP'\n" + steps[i].command + "\nEND-OF-STEP\n";
            script += "setsid bash " + body + " >" + file + " 2>&1 </dev/null &\npid=$!\n";
            if (!steps[i].stage.isEmpty())
                script += "file=" + file + "\n( " + steps[i].stage + "\n) >/dev/null 2>&1 &\nstage=$!\n";
            if (steps[i].ctrlCWhen.isEmpty())
                script += QString("waitlines %1 %2 || echo 'the lines before ^C never came' >>%1\n")
                              .arg(file)
                              .arg(steps[i].linesBeforeCtrlC);
            else
                script += "came=; for _ in $(seq 1200); do if " + steps[i].ctrlCWhen
                    + "; then came=1; break; fi; sleep 0.1; done\n[ -n \"$came\" ] || echo 'what comes before ^C "
                      "never came' >>"
                    + file + "\n";
            if (!steps[i].stage.isEmpty())
                script += "wait $stage\n";
            script += "kill -INT -- -$pid; wait $pid\nlast=$?\n";
        }
        script += QString("echo $last >\"$out/%1.status\"\n").arg(i);
    }
    script += "echo done >\"$out/end\"\n";
    // Kept beside the outputs, for a reader of a failure.
    if (QFile f(dir + "/examples.sh"); f.open(QIODevice::WriteOnly))
        f.write(script.toUtf8());
    QProcess bash;
    bash.setWorkingDirectory(dir);
    bash.setProcessEnvironment(env);
    bash.setProcessChannelMode(QProcess::MergedChannels);
    bash.start("bash", { "--norc", "--noprofile", "-c", script });
    if (!bash.waitForFinished(280000)) {
        bash.kill();
        bash.waitForFinished();
        why = "the examples did not end within 280 s";
        return false;
    }
    why = QString::fromUtf8(bash.readAll());
    return QFile::exists(dir + "/.steps/end");
}

// The environment of a fresh user: the built programs first on the PATH, a private home,
// settings, state and port map, and temporary files under dir.
QProcessEnvironment freshUser(const QString& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList path;
    for (const char* program : { "VT58_CTL", "VT58_SIM", "VT58_TREND", "VT58_TOOL" })
        path << QFileInfo(qEnvironmentVariable(program)).absolutePath();
    env.insert("PATH", path.join(':') + ":" + env.value("PATH"));
    for (const char* d : { "home", "tmp", "config", "state", "ports" })
        QDir().mkpath(dir + "/" + d);
    env.insert("HOME", dir + "/home");
    env.insert("TMPDIR", dir + "/tmp");
    env.insert("XDG_CONFIG_HOME", dir + "/config");
    env.insert("XDG_STATE_HOME", dir + "/state");
    env.insert("VT58_PORT_MAP", dir + "/ports");
    for (const char* name : { "VT58CTL_PORT", "VT58CTL_BAUD", "VT58CTL_PARITY", "VT58CTL_STOP", "VT58CTL_ADDRESS" })
        env.remove(name);
    return env;
}

// Every step ran, and printed what its transcript shows.
void compareWithTranscripts(const QList<Step>& steps, const QString& dir)
{
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const QString printed = readText(QString("%1/.steps/%2").arg(dir).arg(i));
        const QString status = readText(QString("%1/.steps/%2.status").arg(dir).arg(i)).trimmed();
        const QByteArray where = ("$ " + s.command + "\nprinted:\n" + printed + "status " + status).toUtf8();
        QVERIFY2(!status.isEmpty(), where.constData());
        QVERIFY2(!printed.contains("before ^C never came"), where.constData());
        if (!s.checked) {
            QVERIFY2(status == "0", where.constData());
            continue;
        }
        QStringList lines = printed.split('\n');
        if (lines.last().isEmpty())
            lines.removeLast();
        QVERIFY2(lines.size() == s.shown.size(),
            (where + "\nshould print " + QByteArray::number(s.shown.size()) + " lines").constData());
        for (qsizetype k = 0; k < lines.size(); ++k)
            QVERIFY2(patternOf(s.shown[k]).match(lines[k]).hasMatch(),
                (where + "\nline " + QByteArray::number(k + 1) + " should be: " + s.shown[k].toUtf8()).constData());
    }
}

// The steps run by a fresh user in a folder of their own (kept with VT58_KEEP_EXAMPLES set),
// each compared with its transcript.
void runAsWritten(const QList<Step>& steps)
{
    QTemporaryDir dir;
    dir.setAutoRemove(qEnvironmentVariableIsEmpty("VT58_KEEP_EXAMPLES"));
    QString why;
    QVERIFY2(runSteps(steps, dir.path(), freshUser(dir.path()), why), qPrintable(why + " in " + dir.path()));
    compareWithTranscripts(steps, dir.path());
}

} // namespace

class TstDocExamples : public QObject {
    Q_OBJECT
private slots:
    void theReadmeTranscriptsOfVt58ctl();
    void theReadmeTranscriptOfMqtt();
    void theReadmeTranscriptOfServe();
    void theReadmeExamplesOfVt58Trend();
    void theManualPageExamples_data();
    void theManualPageExamples();
};

// From the setup of the simulator to the end of the watch; each output as the README shows it.
void TstDocExamples::theReadmeTranscriptsOfVt58ctl()
{
    const QString readme = readText(source("README.md"));
    const qsizetype from = readme.indexOf("The examples below run against the simulator");
    const qsizetype to = readme.indexOf("### Publishing to an MQTT broker");
    QVERIFY(from > 0 && to > from);
    QList<Step> steps = markdownSteps(readme.mid(from, to - from));
    QVERIFY(steps.size() > 15);
    // The line loop's modules are put on the line and taken off as the text tells in words: a
    // bus of none on COM2 first, then 101, 102 (which keeps its old rate) and 103, each taken
    // off once its verdict is in and the loop has seen it gone.
    for (qsizetype i = 0; i < steps.size(); ++i) {
        if (!steps[i].command.startsWith("vt58ctl line "))
            continue;
        steps[i].stage = R"sh(gone() { local n; n=$(grep -c '' sim2.log); echo "remove $1" >&3
  for _ in $(seq 600); do [ "$(grep -c '' sim2.log)" -ge $((n + 4)) ] && break; sleep 0.1; done; }
echo "add 1:101" >&3; waitlines "$file" 1; gone 7
echo "set ignore-writes on" >&3; echo "add 1:102" >&3; waitlines "$file" 2; gone 1
echo "set ignore-writes off" >&3; echo "add 1:103" >&3; waitlines "$file" 3)sh";
        steps.insert(i, commandStep(R"sh(mkfifo sim2.in
vt58-sim --com 2 <sim2.in >/dev/null 2>sim2.log & sim2=$!
exec 3>sim2.in
echo "remove 1" >&3
until grep -q "taken off" sim2.log && [ -e "$VT58_PORT_MAP/COM2" ]; do sleep 0.1; done)sh"));
        ++i;
        steps.insert(i + 1, commandStep("exec 3>&-; kill $sim2; wait $sim2; true"));
        if (i + 2 < steps.size() && steps[i + 2].command == "echo $?")
            steps.move(i + 2, i + 1); // the loop's status, before the bus goes
        break;
    }
    runAsWritten(steps);
}

// The broker, the subscriber and three watches, the simulator on COM1 as the README leaves it;
// the broker on a free port in place of 1884, which another program may have.
void TstDocExamples::theReadmeTranscriptOfMqtt()
{
    const QString readme = readText(source("README.md"));
    const qsizetype setup = readme.indexOf("The examples below run against the simulator");
    const qsizetype from = readme.indexOf("### Publishing to an MQTT broker");
    const qsizetype to = readme.indexOf("A plant broker with TLS");
    QVERIFY(setup > 0 && from > setup && to > from);
    QList<Step> steps = markdownSteps(readme.mid(setup, readme.indexOf("Read every field", setup) - setup));
    // The simulator "as above" is the bus of two modules that the watch before it set up.
    const QList<Step> before = markdownSteps(readme.mid(setup, from - setup));
    for (qsizetype i = 0; i < before.size(); ++i)
        if (before[i].command.startsWith("vt58-sim --com 1 --modules"))
            steps += before.mid(i - 1, 3);
    steps += markdownSteps(readme.mid(from, to - from));
    QVERIFY(steps.size() > 10);
    const QString port = QString::number(freePort());
    QVERIFY(port != "0");
    for (Step& s : steps) {
        s.command.replace("1884", port);
        s.shown.replaceInStrings("1884", port);
    }
    runAsWritten(steps);
}

// The server in front of the simulator as the README sets it up, mbpoll and vt58ctl its
// clients; its listeners on free ports in place of 1502 and 5020, which another program may have.
void TstDocExamples::theReadmeTranscriptOfServe()
{
    const QString readme = readText(source("README.md"));
    const qsizetype setup = readme.indexOf("The examples below run against the simulator");
    const qsizetype from = readme.indexOf("### Sharing the bus: `vt58ctl serve`");
    const qsizetype to = readme.indexOf("## vt58-trend", from);
    QVERIFY(setup > 0 && from > setup && to > from);
    QList<Step> steps = markdownSteps(readme.mid(setup, readme.indexOf("Read every field", setup) - setup));
    steps += markdownSteps(readme.mid(from, to - from));
    QVERIFY(steps.size() > 6);
    for (const QString& fixed : { QString("1502"), QString("5020") }) {
        const QString port = QString::number(freePort());
        QVERIFY(port != "0");
        for (Step& s : steps) {
            s.command.replace(fixed, port);
            s.shown.replaceInStrings(fixed, port);
        }
    }
    runAsWritten(steps);
}

// The window polls the simulator into its log until a row with values is there, then reviews
// that log; each ends at Ctrl+C as a window does, with status 0.
void TstDocExamples::theReadmeExamplesOfVt58Trend()
{
    const QString readme = readText(source("README.md"));
    const qsizetype setup = readme.indexOf("The examples below run against the simulator");
    const qsizetype from = readme.indexOf("## vt58-trend");
    const qsizetype to = readme.indexOf("\n## ", from + 1);
    QVERIFY(setup > 0 && from > setup && to > from);
    QList<Step> steps = markdownSteps(readme.mid(setup, readme.indexOf("Read every field", setup) - setup));
    const qsizetype first = steps.size();
    steps += markdownSteps(readme.mid(from, to - from));
    QCOMPARE(steps.size(), first + 2);
    steps[first].linesBeforeCtrlC = 0;
    steps[first].ctrlCWhen = "grep -q ',COM1,1,14972,25.3,open,31.0,' oven.csv 2>/dev/null";
    steps[first + 1].linesBeforeCtrlC = 0;
    steps[first + 1].ctrlCWhen = "sleep 1; kill -0 $pid";
    runAsWritten(steps);
}

void TstDocExamples::theManualPageExamples_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("vt58ctl(1)") << "docs/vt58ctl.1";
    QTest::newRow("vt58-sim(1)") << "docs/vt58-sim.1";
}

// Each example on a fresh module: the simulator on COM3 of the private port map, which
// /dev/ttyUSB0 of an example leads to (no real port is ever opened). A plant broker is one that
// is not there, with a CA and a password file of the test's. What runs until Ctrl+C gets it
// after its first line; the window is stopped once it has stayed up for a second.
void TstDocExamples::theManualPageExamples()
{
    QFETCH(QString, page);
    const QList<Step> examples = manSteps(readText(source(page)));
    QVERIFY(examples.size() >= 3);
    QList<Step> steps;
    steps << commandStep("mkdir -p \"$HOME/dev\" && printf 'line3-secret\\n' >\"$HOME/.line3.pw\" && chmod 600 "
                         "\"$HOME/.line3.pw\"")
          << commandStep("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out plant-ca.crt -days 1 -subj "
                         "/CN=plant-ca >/dev/null 2>&1");
    const QString freshModule = "vt58-sim --com 3 --quiet & sim=$!\n"
                                "until [ -e \"$VT58_PORT_MAP/COM3\" ]; do sleep 0.1; done\n"
                                "ln -sfn \"$(readlink \"$VT58_PORT_MAP/COM3\")\" \"$HOME/dev/ttyUSB0\"";
    for (qsizetype i = 0; i < examples.size(); ++i) {
        QString command = examples[i].command;
        command.replace("/dev/ttyUSB0", "$HOME/dev/ttyUSB0").replace("mqtts://broker.plant", "mqtts://127.0.0.1:1");
        // An example is run only where it reaches this machine alone.
        static const QRegularExpression remote(
            R"(://(?!(127\.0\.0\.1|localhost|\[::1\])[:/\s]|(127\.0\.0\.1|localhost|\[::1\])$))");
        QVERIFY2(!remote.match(command).hasMatch(), qPrintable("an example reaches another host: " + command));
        if (command.startsWith("vt58ctl ")) {
            const bool untilCtrlC = (command.startsWith("vt58ctl line ") || command.startsWith("vt58ctl watch "))
                && !command.contains("--count");
            // A watch with a broker away says so first, then gives its first sample.
            const int firstLines = command.contains("--mqtt") ? 2 : 1;
            steps << commandStep(freshModule) << commandStep(command, false, untilCtrlC ? firstLines : -1)
                  << commandStep("kill $sim; wait $sim || true");
        } else if (command.startsWith("vt58-sim ") && !command.endsWith("&") && i + 1 < examples.size()) {
            // The simulator's console: what follows it is typed to it, and its answer shown.
            Step sim
                = commandStep("printf '%s\\n' '" + examples[i + 1].command + "' | " + command + " --quiet", true, 2);
            sim.shown = QStringList { "/dev/pts/* COM3", examples[i + 2].command };
            steps << sim;
            i += 2;
        } else if (command == "vt58-tool") {
            steps << commandStep("vt58-tool & tool=$!\n"
                                 "sleep 1; kill -0 $tool && kill $tool && wait $tool");
        } else {
            steps << commandStep(command);
        }
    }
    runAsWritten(steps);
}

QTEST_GUILESS_MAIN(TstDocExamples)
#include "tst_doc_examples.moc"
