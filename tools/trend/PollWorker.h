#pragma once
// The polling of a trend on a thread of its own, so that a slow or silent line never holds
// the window: each sample is appended to the log there, as it is taken, then handed on.

#include "CsvLog.h"
#include "Poller.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vt58::trend {

class PollWorker {
public:
    struct Hooks {
        // Both on the polling thread.
        std::function<void(const record::Sample&)> sample;
        std::function<void(LineEvent, const LineNote&)> note;
        // The log could not be written; polling goes on without it.
        std::function<void(const std::string&)> logFailed;
    };

    PollWorker(PollPlan plan, Hooks hooks);
    ~PollWorker();
    PollWorker(const PollWorker&) = delete;
    PollWorker& operator=(const PollWorker&) = delete;

    // Opens the log (when csvPath is not empty), then starts polling. Nothing when it started,
    // else why not.
    std::optional<std::string> start(const std::string& csvPath);
    // Ends the polling and waits for it; the port and the log are given back.
    void stop();
    bool running() const { return m_thread.joinable(); }

private:
    void run();
    bool pause(int ms);

    PollPlan m_plan;
    Hooks m_hooks;
    CsvLog m_log;
    std::atomic<bool> m_stop { false };
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
};

} // namespace vt58::trend
