#include "host/qt/StopSignals.h"

#include <QApplication>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace vt58::host::qt {

namespace {
sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}
} // namespace

void StopSignals::blockInThisProcess()
{
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals()
{
    const sigset_t set = stopSet();
    m_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &StopSignals::arrived);
}

StopSignals::~StopSignals()
{
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void StopSignals::arrived()
{
    signalfd_siginfo info {};
    if (::read(m_fd, &info, sizeof info) != sizeof info)
        return;
    m_received = static_cast<int>(info.ssi_signo);
    // Closing the windows unloads the main window, which closes its port; a message box
    // waiting for its OK is closed with them.
    QApplication::closeAllWindows();
    QApplication::quit();
}

} // namespace vt58::host::qt
