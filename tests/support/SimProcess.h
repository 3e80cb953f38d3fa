#pragma once
// The real vt58-sim as a child of a test: started on its own pseudo-terminal, given commands on
// its standard input, its log read back, and stopped at destruction with its links checked gone.
// Needs a QCoreApplication (QTEST_MAIN or QTEST_GUILESS_MAIN).

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

namespace vt58::test {

class SimProcess {
public:
    // Starts $VT58_SIM with args and waits for its first line. With portMap the simulator sees
    // VT58_PORT_MAP=portMap, so that "--com N" makes portMap/COMN; otherwise it inherits the
    // test's environment.
    explicit SimProcess(const QStringList& args = {}, const QString& portMap = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The first line came; error() tells why not.
    bool started() const { return m_started; }
    QString error() const { return m_error; }
    // The terminal's path (for example /dev/pts/3); after "plug", the new one.
    QString ttyPath() const { return m_ttyPath; }
    // "COM3" with --com 3, else empty; comLink() is the link's full path.
    QString comName() const { return m_comName; }
    QString comLink() const { return m_comLink; }

    // Sends one line ("set ch1 -12.5", "unplug", ...) and returns the simulator's one-line
    // answer, "ok ..." or "error: ...", once it has acted; empty when none came in time.
    QString command(const QString& line, int timeoutMs = 5000);
    // Bytes for its standard input as they are, and the next line it answers.
    void write(const QByteArray& bytes);
    QString readLine(int timeoutMs);
    // Everything logged on standard error so far.
    QString log() const;
    // Processes events until the log holds text or the time runs out.
    bool waitForLog(const QString& text, int timeoutMs = 5000) const;

    // SIGTERM, then SIGKILL after 3 s; fails the running test unless the simulator exited with
    // status 0 and removed its links. The destructor calls it.
    void stop();
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // For a test that sends its own signal.
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    QTemporaryFile m_stderr;
    QByteArray m_out;
    QString m_ttyPath;
    QString m_comName;
    QString m_comLink;
    QString m_link;
    QString m_error;
    bool m_started = false;
};

} // namespace vt58::test
