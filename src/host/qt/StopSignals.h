#pragma once
// Ends the program as closing its windows does when it is asked to stop (SIGINT, SIGTERM,
// SIGHUP), so that a port it holds is given back: lock file, flock and exclusive flag.

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace vt58::host::qt {

class StopSignals : public QObject {
    Q_OBJECT
public:
    // Blocks the signals in the calling thread and the threads it starts later; call it
    // first in main(), before any thread exists, and create the object after the application.
    static void blockInThisProcess();

    StopSignals();
    ~StopSignals() override;

    // The signal that asked the program to stop, or 0.
    int received() const { return m_received; }

private:
    void arrived();
    int m_fd = -1;
    int m_received = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace vt58::host::qt
