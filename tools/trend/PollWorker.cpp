/*
 * Runs a Poller on its own thread and ties it to the log and to the owner's hooks. start() opens
 * the log before the thread exists and stop() closes it after the join, so that in between only
 * the polling thread uses it. One flag ends everything: the bus holds a pointer to it and pause()
 * waits on it.
 */
#include "PollWorker.h"

#include "comm/NetworkSerial.h"
#include "comm/TermiosSerial.h"
#include "host/qt/QtClock.h"

namespace vt58::trend {

PollWorker::PollWorker(PollPlan plan, Hooks hooks)
    : m_plan(std::move(plan))
    , m_hooks(std::move(hooks))
{
}

PollWorker::~PollWorker()
{
    stop();
}

std::optional<std::string> PollWorker::start(const std::string& csvPath)
{
    stop();
    if (!csvPath.empty())
        if (auto error = m_log.open(csvPath))
            return error;
    m_stop = false;
    m_thread = std::thread([this] { run(); });
    return std::nullopt;
}

// Must not be called from a hook, as the polling thread would then join itself.
void PollWorker::stop()
{
    if (m_thread.joinable()) {
        {
            // Without the lock the flag could change between the test and the sleep in pause();
            // the wake-up would be lost and the join would last the rest of the pause.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    m_log.close();
}

bool PollWorker::pause(int ms)
{
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

void PollWorker::run()
{
    comm::TermiosSerial local;
    comm::NetworkSerial sio(local, local.portMap());
    host::qt::QtClock clock;
    master::Bus bus(sio, clock);
    bus.map = &local.portMap();
    bus.stop = &m_stop;
    Poller::Hooks hooks;
    hooks.pause = [this](int ms) { return pause(ms); };
    hooks.note = m_hooks.note;
    hooks.sample = [this](const record::Sample& s) {
        if (m_log.isOpen() && !m_log.append(s)) {
            m_hooks.logFailed(m_log.path());
            m_log.close();
        }
        m_hooks.sample(s);
    };
    Poller poller(bus, m_plan, hooks);
    poller.run();
}

} // namespace vt58::trend
