#pragma once
// vt58ctl run as a child process by the end-to-end tests: to its end with its exit code, output
// and time; or alongside the test, which acts on the simulator or the program's input meanwhile.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <csignal>

namespace vt58::test {

struct CtlRun {
    int code = -1; // -1: killed at the time limit, or did not exit normally
    QString out;
    QString err;
    qint64 ms = 0;
};

// Runs the built vt58ctl (VT58_CTL) in p to its end, killing it past timeoutMs.
inline CtlRun runCtl(QProcess& p, const QStringList& args, int timeoutMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    p.start(qEnvironmentVariable("VT58_CTL"), args);
    CtlRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.ms = clock.elapsed();
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

inline CtlRun runCtl(const QStringList& args, int timeoutMs = 60000)
{
    QProcess p;
    return runCtl(p, args, timeoutMs);
}

// The built vt58ctl running beside the test, its output gathered as it comes (whole, so that
// a character split between two reads stays one); killed with the test if still running.
class CtlChild {
public:
    explicit CtlChild(const QStringList& args) { p.start(qEnvironmentVariable("VT58_CTL"), args); }
    ~CtlChild()
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
    }
    CtlChild(const CtlChild&) = delete;
    CtlChild& operator=(const CtlChild&) = delete;

    // Until its output (or standard error) matches, at most timeoutMs; false if it ended first.
    bool waitFor(const QRegularExpression& pattern, bool onErr = false, int timeoutMs = 20000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            gather();
            if ((onErr ? err() : out()).contains(pattern))
                return true;
            if (deadline.hasExpired() || p.state() == QProcess::NotRunning)
                return false;
            p.waitForReadyRead(100);
        }
    }
    bool waitFor(const QString& text, bool onErr = false, int timeoutMs = 20000)
    {
        return waitFor(QRegularExpression(QRegularExpression::escape(text)), onErr, timeoutMs);
    }
    // Its exit code once it ends by itself, or after Ctrl+C; -1 if it did not end normally
    // within timeoutMs.
    int finish(int timeoutMs = 30000)
    {
        const bool ended = p.waitForFinished(timeoutMs);
        gather();
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    int interrupt(int timeoutMs = 10000)
    {
        // Once it has ended there is no process id: 0 would signal the test's own group.
        if (p.state() != QProcess::NotRunning)
            ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        return finish(timeoutMs);
    }

    QString out() const { return QString::fromUtf8(m_out); }
    QString err() const { return QString::fromUtf8(m_err); }
    QProcess p;

private:
    void gather()
    {
        m_out += p.readAllStandardOutput();
        m_err += p.readAllStandardError();
    }
    QByteArray m_out;
    QByteArray m_err;
};

} // namespace vt58::test
