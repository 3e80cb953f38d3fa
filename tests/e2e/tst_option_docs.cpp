// Each program's --help, its manual page and its bash completion name the same options: the
// help as the program prints it, the page as installed, the completion as bash runs it.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

// VT58_SOURCE_DIR has to be a string literal, since it is joined to "/" at compile time; path is
// relative to the source tree.
QString source(const QString& path)
{
    return QStringLiteral(VT58_SOURCE_DIR "/") + path;
}

// Returns standard output alone and ignores the exit status. A program that can't start or
// overruns gives an empty string, which the callers notice as too few options or too few answers.
QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // The limit is 20 seconds. After the kill the second wait reaps the child, so that p is not
    // destroyed while it still runs.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Option names from "  -h, --help   ..." lines, with the commands of a "(write, apply)" prefix.
QMap<QString, QStringList> helpOptions(const QString& help)
{
    // Captures the short name, the long name and the command list. One argument word may follow
    // the long name after a single space; wider gaps lead to the description. "  -o, --out FILE
    // (write, apply) Text" gives "-o", "--out" and "write, apply".
    static const QRegularExpression line(
        R"(^  (?:(-\w), )?(--[a-z0-9-]+)(?: [^ ]+)?\s+(?:\(([a-z, ]+)\) )?)", QRegularExpression::MultilineOption);
    QMap<QString, QStringList> out;
    for (auto m = line.globalMatch(help); m.hasNext();) {
        const auto match = m.next();
        const QStringList commands = match.captured(3).split(", ", Qt::SkipEmptyParts);
        // Without a prefix the list is empty, which the test reads as an option that goes with
        // every command.
        out[match.captured(2)] = commands;
        if (!match.captured(1).isEmpty())
            out[match.captured(1)] = commands;
    }
    return out;
}

// The names on the tag lines (the line after .TP) of the page's OPTIONS.
QSet<QString> manOptions(const QString& page)
{
    const qsizetype from = page.indexOf("\n.SH OPTIONS\n");
    const qsizetype to = page.indexOf("\n.SH ", from + 1);
    const QStringList lines = page.mid(from, to - from).split('\n');
    // Font changes are dropped before names are sought: "\fB\-h\fR, \fB\-\-help\fR" becomes "-h,
    // --help".
    static const QRegularExpression font(R"(\\f[BIRP])");
    // A name must start the line or follow a space or comma, so a hyphen inside a word starts no
    // option.
    static const QRegularExpression name(R"((?:^|[ ,])(--?[a-z][a-z0-9-]*))");
    QSet<QString> out;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i - 1] != ".TP")
            continue;
        const QString tag = QString(lines[i]).remove(font).replace("\\-", "-");
        for (auto m = name.globalMatch(tag); m.hasNext();)
            out.insert(m.next().captured(1));
    }
    return out;
}

// What the completion offers after each of the command lines, in one bash.
QList<QSet<QString>> completions(const QString& script, const QString& function, const QStringList& lines)
{
    // Bash gets the completion file as $1, the function as $2 and the command lines after them,
    // and sets by hand the variables that it fills on a Tab press. "vt58ctl read --" gives three
    // words, COMP_CWORD 2 and COMP_POINT 15. COMPREPLY is emptied each time so that no answer
    // carries over, and "---" closes every answer, even an empty one.
    const QString body = QStringLiteral(R"(source "$1"; f=$2; shift 2
for COMP_LINE; do
    COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<<"$COMP_LINE"; [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
    "$f" 2>/dev/null; printf '%s\n' "${COMPREPLY[@]}" ---
done)");
    // The second "bash" becomes $0, which makes script $1. The two options keep the user's startup
    // files from changing the result.
    const QStringList out
        = run("bash", QStringList { "--norc", "--noprofile", "-c", body, "bash", script, function } + lines)
              .split('\n');
    // Each "---" opens a further set, so one set too many is left at the end and is removed. If
    // bash printed nothing, the list ends up empty and the size check in the test fails.
    QList<QSet<QString>> offered(1);
    for (const QString& word : out) {
        if (word == "---")
            offered.append(QSet<QString>());
        else if (!word.isEmpty())
            offered.last().insert(word);
    }
    offered.removeLast();
    return offered;
}

} // namespace

// Qt Test runs each test slot once per row of the slot with the same name and "_data".
class TstOptionDocs : public QObject {
    Q_OBJECT
private slots:
    void helpManualAndCompletionAgree_data();
    void helpManualAndCompletionAgree();
    void theWindowAnswersHelpAndVersionWithoutADisplay_data();
    void theWindowAnswersHelpAndVersionWithoutADisplay();
};

void TstOptionDocs::helpManualAndCompletionAgree_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("completion");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QStringList>("commands");
    // The empty command stands for a line with no command yet. A command is checked only if it is
    // listed here.
    QTest::newRow("vt58ctl") << qEnvironmentVariable("VT58_CTL") << "docs/vt58ctl.1"
                             << "tools/ctl/vt58ctl.bash-completion"
                             << "_vt58ctl"
                             << QStringList { "", "read", "write", "save", "apply", "line", "scan", "watch", "doctor",
                                    "calibrate" };
    QTest::newRow("vt58-sim") << qEnvironmentVariable("VT58_SIM") << "docs/vt58-sim.1"
                              << "tools/sim/vt58-sim.bash-completion"
                              << "_vt58_sim" << QStringList { "" };
    QTest::newRow("vt58-trend") << qEnvironmentVariable("VT58_TREND") << "docs/vt58-trend.1"
                                << "tools/trend/vt58-trend.bash-completion"
                                << "_vt58_trend" << QStringList { "" };
}

void TstOptionDocs::helpManualAndCompletionAgree()
{
    QFETCH(QString, program);
    QFETCH(QString, page);
    QFETCH(QString, completion);
    QFETCH(QString, function);
    QFETCH(QStringList, commands);

    QVERIFY2(!program.isEmpty(), "VT58_CTL, VT58_SIM and VT58_TREND name the programs");
    const auto help = helpOptions(run(program, { "--help" }));
    // Short and long names count separately. Without this check, help that no longer matches the
    // pattern could pass as an empty set equal to another empty set.
    QVERIFY2(help.size() > 5, "no options in --help");
    QSet<QString> helped;
    for (auto it = help.begin(); it != help.end(); ++it)
        helped.insert(it.key());

    QFile file(source(page));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Sets are compared whole, so a name missing on either side fails.
    QCOMPARE(manOptions(QString::fromUtf8(file.readAll())), helped);

    // After each command (none, first), "--" offers the options that go with it, long names only.
    QStringList lines;
    for (const QString& command : commands)
        lines << QFileInfo(program).fileName() + (command.isEmpty() ? " --" : " " + command + " --");
    const auto offered = completions(source(completion), function, lines);
    QCOMPARE(offered.size(), commands.size());
    for (qsizetype i = 0; i < commands.size(); ++i) {
        QSet<QString> expected;
        for (auto it = help.begin(); it != help.end(); ++it) {
            // An option marked "(write, apply)" is expected after "write", but not after "read" or
            // with no command.
            const bool goes = it.value().isEmpty() || it.value().contains(commands[i]);
            if (it.key().startsWith("--") && goes)
                expected.insert(it.key());
        }
        QCOMPARE(offered[i], expected);
    }
}

void TstOptionDocs::theWindowAnswersHelpAndVersionWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // The out column is a prefix, so "vt58-tool 1." leaves the rest of the version open, while err
    // must match exactly.
    QTest::newRow("help") << QStringList { "--help" } << 0 << "Usage: vt58-tool [--help | --version]\n" << QString();
    QTest::newRow("version") << QStringList { "--version" } << 0 << "vt58-tool 1." << QString();
    const QString usage = "Usage: vt58-tool [--help | --version]\n";
    QTest::newRow("another option") << QStringList { "--port" } << 2 << QString() << usage;
    // Qt's own GUI applications accept -platform, so this row shows that the arguments are judged
    // before Qt takes any out.
    QTest::newRow("a toolkit option") << QStringList { "-platform", "offscreen" } << 2 << QString() << usage;
    QTest::newRow("help with more") << QStringList { "--help", "x" } << 2 << QString() << usage;
}

// No window is opened for them: with no display and a platform that does not exist, a window
// would end the program with an error.
void TstOptionDocs::theWindowAnswersHelpAndVersionWithoutADisplay()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const QString tool = qEnvironmentVariable("VT58_TOOL");
    QVERIFY2(!tool.isEmpty(), "VT58_TOOL names the program");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "no-such-platform");
    p.setProcessEnvironment(env);
    p.start(tool, args);
    QVERIFY(p.waitForFinished(20000));
    // The exit code means something only after a normal exit, so this comes first.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), status);
    const QString printed = QString::fromUtf8(p.readAllStandardOutput());
    // An empty out demands no output at all, because every string starts with an empty prefix.
    QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.startsWith(out), qPrintable(printed));
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()), err);
}

// Only a QCoreApplication is created, so the test needs no display itself.
QTEST_GUILESS_MAIN(TstOptionDocs)
#include "tst_option_docs.moc"
