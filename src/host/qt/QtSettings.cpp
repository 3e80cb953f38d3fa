#include "host/qt/QtSettings.h"

#include "host/qt/SettingsFile.h"

#include <QDir>
#include <QFile>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace vt58::host::qt {

namespace {
QString configHome()
{
    // A relative XDG_CONFIG_HOME is invalid and is ignored, as the XDG rules say.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return QString::fromLocal8Bit(xdg);
    return QDir::homePath() + QStringLiteral("/.config");
}

// Each problem once per run: every "打开" would repeat it.
void sayOnce(std::set<std::string>& said, const std::string& app, const std::string& problem)
{
    if (said.insert(problem).second)
        std::fprintf(stderr, "%s: %s\n", app.c_str(), problem.c_str());
}
} // namespace

// What the window's thread hands the worker, and what they share while a file is written.
struct QtSettings::Saver {
    std::mutex mutex;
    std::condition_variable changed;
    // Per file, the values written and not yet taken by the worker; a later write of a key
    // replaces an earlier one, so that quick writes end in one save.
    std::map<std::string, std::map<std::pair<std::string, std::string>, std::string>> pending;
    bool busy = false;
    bool stopping = false;
    bool abandoned = false;
    // The new file being written, removed if the program gives up on the save.
    std::string temp;
    std::string app;
    std::function<int(int)> sync;
    std::set<std::string> said; // the worker's own

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !pending.empty(); });
            if (pending.empty())
                return;
            auto batch = std::exchange(pending, {});
            busy = true;
            const auto syncFile = sync;
            const std::string name = app;
            lock.unlock();
            for (const auto& [path, values] : batch)
                save(path, values, syncFile, name);
            lock.lock();
            busy = false;
            changed.notify_all();
        }
    }

    void save(const std::string& path, const std::map<std::pair<std::string, std::string>, std::string>& values,
        const std::function<int(int)>& syncFile, const std::string& name)
    {
        if (isAbandoned())
            return;
        // Read again, so that what another program wrote there meanwhile is kept.
        const SettingsFile file(path);
        const SettingsFile::Read old = file.read();
        if (!old.problem.empty()) {
            sayOnce(said, name, old.problem + "; the settings are not saved");
            return;
        }
        IniText ini = IniText::parse(old.text);
        for (const auto& [where, value] : values)
            ini.set(where.first, where.second, value);
        SettingsFile::Hooks hooks;
        hooks.created = [this](const std::string& t) {
            std::lock_guard g(mutex);
            temp = t;
        };
        hooks.sync = syncFile;
        hooks.commit = [this] { return !isAbandoned(); };
        const std::string problem = file.replace(ini.text(), hooks);
        {
            std::lock_guard g(mutex);
            temp.clear();
        }
        if (!problem.empty() && !isAbandoned())
            sayOnce(said, name, problem);
    }

    bool isAbandoned()
    {
        std::lock_guard g(mutex);
        return abandoned;
    }
};

QtSettings::QtSettings()
    : m_saver(std::make_shared<Saver>())
{
}

QtSettings::~QtSettings()
{
    if (!m_worker.joinable())
        return;
    const bool done = flush(ExitWait);
    std::string app;
    {
        std::lock_guard g(m_saver->mutex);
        m_saver->stopping = true;
        if (!done) {
            m_saver->abandoned = true;
            m_saver->pending.clear();
            if (!m_saver->temp.empty())
                ::unlink(m_saver->temp.c_str());
        }
        app = m_saver->app;
    }
    m_saver->changed.notify_all();
    if (done) {
        m_worker.join();
        return;
    }
    // The worker stays in its fsync and holds its own share of the state; the program ends.
    std::fprintf(stderr, "%s: the settings were not saved: the disk did not finish writing them within %lld s\n",
        app.c_str(), static_cast<long long>(ExitWait.count() / 1000));
    m_worker.detach();
}

QString QtSettings::filePath(const std::string& app)
{
    const QString name = QString::fromStdString(app);
    return configHome() + QLatin1Char('/') + name + QLatin1Char('/') + name + QStringLiteral(".ini");
}

IniText& QtSettings::memory(const std::string& app)
{
    auto at = m_memory.find(app);
    if (at != m_memory.end())
        return at->second;
    const SettingsFile::Read r = SettingsFile(QFile::encodeName(filePath(app)).toStdString()).read();
    if (!r.problem.empty())
        sayOnce(m_said, app, r.problem + "; the settings start from their defaults");
    return m_memory.emplace(app, IniText::parse(r.text)).first->second;
}

std::string QtSettings::read(
    const std::string& app, const std::string& section, const std::string& key, const std::string& defaultValue)
{
    return memory(app).value(section, key).value_or(defaultValue);
}

void QtSettings::write(
    const std::string& app, const std::string& section, const std::string& key, const std::string& value)
{
    memory(app).set(section, key, value);
    {
        std::lock_guard g(m_saver->mutex);
        m_saver->pending[QFile::encodeName(filePath(app)).toStdString()][{ section, key }] = value;
        m_saver->app = app;
    }
    if (!m_worker.joinable())
        m_worker = std::thread([saver = m_saver] { saver->run(); });
    m_saver->changed.notify_all();
}

bool QtSettings::flush(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_saver->mutex);
    return m_saver->changed.wait_for(lock, limit, [this] { return m_saver->pending.empty() && !m_saver->busy; });
}

void QtSettings::setFileSync(std::function<int(int fd)> sync)
{
    std::lock_guard g(m_saver->mutex);
    m_saver->sync = std::move(sync);
}

} // namespace vt58::host::qt
