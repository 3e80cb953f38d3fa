#pragma once
// vt58ctl run as a child process by the end-to-end tests: its exit code, output and time.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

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

} // namespace vt58::test
