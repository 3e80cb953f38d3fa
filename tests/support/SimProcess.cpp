/*
 * Runs the simulator as a child process and talks to it by lines: commands go to its standard
 * input, answers come from its standard output, and its log goes to a temporary file. The
 * constructor works out which links the arguments ask for, starts the child and takes the terminal
 * path and COM name from its first line. Both later answers and that first line pass through
 * readLine() and its shared buffer, so answers have to be read in the order they come. stop() ends
 * the child and uses the recorded links to check that they are gone.
 */
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QtTest>

namespace vt58::test {

namespace {
constexpr int StartTimeoutMs = 5000;

// Follows the child's environment, not the test's, since portMap may have been put in there: the
// port map first, then XDG_CONFIG_HOME, then HOME/.config.
QString comFolder(const QProcessEnvironment& env)
{
    if (!env.value("VT58_PORT_MAP").isEmpty())
        return env.value("VT58_PORT_MAP");
    const QString xdg = env.value("XDG_CONFIG_HOME");
    return (xdg.isEmpty() ? env.value("HOME") + "/.config" : xdg) + "/vt58-tool/ports";
}

// isSymLink is also true for a link whose target is gone, which an existence check would miss. An
// empty path means no such link was asked for.
bool linkLeft(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isSymLink();
}
} // namespace

SimProcess::SimProcess(const QStringList& args, const QString& portMap)
{
    const QString program = qEnvironmentVariable("VT58_SIM");
    if (program.isEmpty()) {
        m_error = "VT58_SIM does not name the simulator";
        return;
    }
    if (!m_stderr.open()) {
        m_error = "no file for the simulator's log";
        return;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!portMap.isEmpty())
        env.insert("VT58_PORT_MAP", portMap);
    const int com = args.indexOf("--com");
    if (com >= 0 && com + 1 < args.size())
        m_comLink = comFolder(env) + "/COM" + args[com + 1];
    const int link = args.indexOf("--link");
    if (link >= 0 && link + 1 < args.size())
        m_link = args[link + 1];

    m_process.setProcessEnvironment(env);
    // A file needs no draining while the child runs, and log() can read it again from the start
    // each time.
    m_process.setStandardErrorFile(m_stderr.fileName());
    m_process.start(program, args);
    if (!m_process.waitForStarted(StartTimeoutMs)) {
        m_error = "the simulator did not start: " + m_process.errorString();
        return;
    }
    const QString first = readLine(StartTimeoutMs);
    if (first.isEmpty()) {
        m_error = "no first line from the simulator; its log: " + log();
        return;
    }
    const QStringList parts = first.split(' ', Qt::SkipEmptyParts);
    // A first line "/dev/pts/3 COM3" gives both names; without a second word value(1) is empty.
    m_ttyPath = parts.value(0);
    m_comName = parts.value(1);
    m_started = !m_ttyPath.isEmpty();
}

SimProcess::~SimProcess()
{
    stop();
}

QString SimProcess::readLine(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // One read can bring several lines or part of one; what follows the line break stays for
        // the next call.
        if (const auto end = m_out.indexOf('\n'); end >= 0) {
            const QString line = QString::fromUtf8(m_out.left(end)).trimmed();
            m_out.remove(0, end + 1);
            return line;
        }
        if (!running() || deadline.hasExpired())
            return {};
        if (m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            m_out += m_process.readAllStandardOutput();
    }
}

QString SimProcess::command(const QString& line, int timeoutMs)
{
    if (!running())
        return {};
    m_process.write((line + '\n').toUtf8());
    m_process.waitForBytesWritten(timeoutMs);
    const QString answer = readLine(timeoutMs);
    // "ok plugged /dev/pts/5" has the new path as its third word, index 2.
    if (answer.startsWith("ok plugged "))
        m_ttyPath = answer.section(' ', 2, 2);
    return answer;
}

void SimProcess::write(const QByteArray& bytes)
{
    m_process.write(bytes);
}

QString SimProcess::log() const
{
    QFile file(m_stderr.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool SimProcess::waitForLog(const QString& text, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!log().contains(text)) {
        if (deadline.hasExpired())
            return false;
        // Keeps the test's own event loop turning, so work the simulator is waiting for can go on.
        QTest::qWait(5);
    }
    return true;
}

void SimProcess::stop()
{
    // Lets the destructor call this again after a test has already stopped the simulator.
    if (!running())
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
        QFAIL("the simulator did not stop on SIGTERM");
    }
    QVERIFY2(m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0,
        qPrintable("the simulator ended badly; its log: " + log()));
    QVERIFY2(!linkLeft(m_comLink), qPrintable(m_comLink + " is left behind"));
    QVERIFY2(!linkLeft(m_link), qPrintable(m_link + " is left behind"));
}

} // namespace vt58::test
