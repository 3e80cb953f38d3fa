#include "MqttPublisher.h"

#include "record/SampleJson.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <pthread.h>

namespace vt58::ctl {

namespace {
// Samples handed to the broker before the first of them is acknowledged: enough to drain a
// full spool at the pace of a local broker, few enough that a lost connection resends little.
constexpr int Window = 100;
// A broker that stops answering (frozen, or the network gone without a reset) is given up
// after about one and a half times this, and tried again.
constexpr int KeepAliveS = 15;
constexpr auto FirstAnswer = std::chrono::seconds(3);
constexpr auto DrainAtStop = std::chrono::seconds(3);
constexpr auto OfflineAtStop = std::chrono::seconds(1);

// The loop thread may be cancelled at stop when it is stuck connecting; never inside our
// callbacks, which hold the spool.
struct NoCancel {
    NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old); }
    ~NoCancel() { pthread_setcancelstate(old, nullptr); }
    int old = 0;
};

// An encrypted private key is refused rather than asked for on the terminal.
int noKeyPassword(char*, int, int, void*)
{
    return 0;
}

void initLibrary()
{
    static const int once = mosquitto_lib_init();
    (void)once;
}

std::string countOf(long n, const char* what)
{
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// MQTT 3.1.1's refusals that trying again will not mend.
bool isRefusal(int rc)
{
    return rc == 1 || rc == 2 || rc == 4 || rc == 5;
}
} // namespace

MqttPublisher::MqttPublisher(MqttConfig config, std::ostream& err)
    : m_config(std::move(config))
    , m_err(err)
{
}

MqttPublisher::~MqttPublisher()
{
    stop();
}

std::optional<std::string> MqttPublisher::topicOf(const std::string& prefix, const std::string& line)
{
    const auto origin = record::json::originOf(line);
    if (!origin)
        return std::nullopt;
    return prefix + "/" + (origin->id ? std::to_string(*origin->id) : "address-" + std::to_string(origin->address))
        + "/sample";
}

std::optional<master::Failure> MqttPublisher::start(const Station& station)
{
    m_station = station;
    if (auto error = m_spool.open(m_config.spool, m_config.spoolMax))
        return master::Failure { master::exitcode::FileError, *error, "spool" };
    if (m_spool.size() > 0)
        say(countOf(m_spool.size(), "sample") + " left in " + m_config.spool + " by an earlier watch go out first");
    if (m_spool.dropped() > 0)
        say("the spool holds at most " + std::to_string(m_config.spoolMax) + " samples: dropped the oldest "
            + countOf(m_spool.dropped(), "sample"));
    m_droppedSaid = m_spool.dropped();
    m_flusher = std::thread([this] { flushSpool(); });

    initLibrary();
    m_mosq = mosquitto_new(m_config.clientId.c_str(), true, this);
    if (!m_mosq)
        return master::Failure { master::exitcode::FileError,
            "cannot make an MQTT client: " + std::string(std::strerror(errno)), "mqtt" };
    mosquitto_connect_callback_set(m_mosq, onConnect);
    mosquitto_disconnect_callback_set(m_mosq, onDisconnect);
    mosquitto_publish_callback_set(m_mosq, onPublish);
    mosquitto_log_callback_set(m_mosq, onLog);
    mosquitto_max_inflight_messages_set(m_mosq, Window);
    mosquitto_reconnect_delay_set(m_mosq, 1, 30, true);
    auto refused = [&](const std::string& what) {
        return master::Failure { master::exitcode::Usage, "cannot use " + what + " for " + m_config.broker(), "mqtt" };
    };
    if (!m_config.user.empty()) {
        const int rc = mosquitto_username_pw_set(
            m_mosq, m_config.user.c_str(), m_config.password.empty() ? nullptr : m_config.password.c_str());
        ::explicit_bzero(m_config.password.data(), m_config.password.size());
        m_config.password.clear();
        if (rc != MOSQ_ERR_SUCCESS)
            return refused("the user name");
    }
    if (m_config.tls) {
        const char* ca = m_config.ca.empty() ? nullptr : m_config.ca.c_str();
        // Without --mqtt-ca the broker's certificate is checked against the system's CAs.
        const int rc = mosquitto_tls_set(m_mosq, ca, ca ? nullptr : "/etc/ssl/certs",
            m_config.cert.empty() ? nullptr : m_config.cert.c_str(),
            m_config.key.empty() ? nullptr : m_config.key.c_str(), noKeyPassword);
        if (rc != MOSQ_ERR_SUCCESS)
            return refused("the TLS files (" + std::string(mosquitto_strerror(rc)) + ")");
    }
    const std::string statusTopic = m_config.topic + "/status";
    const std::string will = statusJson("offline", false);
    mosquitto_will_set(m_mosq, statusTopic.c_str(), static_cast<int>(will.size()), will.data(), 1, true);

    // The thread first: a first attempt that fails at once is then tried again like any other,
    // where libmosquitto gives up on one made before its thread runs.
    if (mosquitto_loop_start(m_mosq) != MOSQ_ERR_SUCCESS)
        return master::Failure { master::exitcode::FileError, "cannot start the MQTT client's thread", "mqtt" };
    m_looping = true;
    const int rc = mosquitto_connect_async(m_mosq, m_config.host.c_str(), m_config.port, KeepAliveS);
    const bool failedAtOnce = rc != MOSQ_ERR_SUCCESS;
    if (failedAtOnce)
        say("cannot reach " + m_config.broker() + " yet ("
            + (rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : std::string(mosquitto_strerror(rc)))
            + "): the samples wait in " + m_config.spool);
    {
        std::unique_lock lock(m_mutex);
        if (!failedAtOnce)
            m_changed.wait_for(lock, FirstAnswer, [&] { return m_connected || m_refused || m_attemptFailed; });
        if (!m_connected && !m_refused && !m_attemptFailed && !failedAtOnce)
            m_messages.push_back(m_config.broker() + " does not answer yet: the samples wait in " + m_config.spool);
    }
    flushMessages();
    if (m_refused)
        return master::Failure { master::exitcode::BrokerRefused,
            m_config.broker() + " refused the login: " + *m_refused + ": check --mqtt-user and its password",
            "refused" };
    return std::nullopt;
}

std::optional<master::Failure> MqttPublisher::publish(const record::Sample& sample)
{
    std::optional<master::Failure> failure;
    {
        std::lock_guard lock(m_mutex);
        if (m_refused)
            failure = master::Failure { master::exitcode::BrokerRefused,
                m_config.broker() + " refused the login: " + *m_refused + ": check --mqtt-user and its password",
                "refused" };
        else if (auto error = m_spool.append(record::json::row(sample), false))
            failure = master::Failure { master::exitcode::FileError,
                *error + ": the watch stops here; the spool keeps what it has", "spool" };
        if (!failure) {
            // Said at 1, 10, 100, ... dropped, so that a long outage does not fill the terminal.
            const long dropped = m_spool.dropped();
            long mark = 1;
            while (mark * 10 <= dropped)
                mark *= 10;
            if (dropped >= mark && m_droppedSaid < mark)
                m_messages.push_back("the spool holds at most " + std::to_string(m_config.spoolMax)
                    + " samples: dropped the oldest " + countOf(dropped, "sample") + " so far");
            m_droppedSaid = dropped;
            pump();
        }
    }
    if (!failure) {
        std::lock_guard lock(m_flushMutex);
        m_unflushed = true;
        m_flushWanted.notify_one();
    }
    flushMessages();
    return failure;
}

void MqttPublisher::flushSpool()
{
    std::unique_lock lock(m_flushMutex);
    for (;;) {
        m_flushWanted.wait(lock, [&] { return m_unflushed || m_flusherStops; });
        if (!m_unflushed)
            return;
        m_unflushed = false;
        lock.unlock();
        const auto error = m_spool.flush();
        lock.lock();
        if (error && !m_flushFailed) {
            m_flushFailed = true;
            say(*error + ": a power cut could lose the samples not yet sent");
        }
    }
}

void MqttPublisher::stop()
{
    if (m_flusher.joinable()) {
        {
            std::lock_guard lock(m_flushMutex);
            m_flusherStops = true;
            m_flushWanted.notify_one();
        }
        m_flusher.join();
    }
    if (!m_mosq)
        return;
    bool connected;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, DrainAtStop, [&] { return !m_connected || m_refused || m_spool.size() == 0; });
        if (m_connected && !m_refused) {
            publishStatus(false);
            m_changed.wait_for(lock, OfflineAtStop, [&] { return !m_connected || m_offlineAcknowledged; });
        }
        connected = m_connected;
        m_stopping = true;
    }
    mosquitto_disconnect(m_mosq);
    if (m_looping)
        // A clean disconnect ends the thread; one still connecting may be held in a connect()
        // that only the network's timeout would end.
        mosquitto_loop_stop(m_mosq, !connected);
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
    if (m_spool.dropped() > m_droppedSaid)
        say("dropped the oldest " + countOf(m_spool.dropped(), "sample") + " in all: the spool was full");
    if (m_spool.size() > 0)
        say(countOf(m_spool.size(), "sample") + " wait in " + m_config.spool + " for the next watch");
    flushMessages();
}

void MqttPublisher::pump()
{
    if (!m_connected)
        return;
    while (m_spool.handedOut() < Window) {
        auto entry = m_spool.next();
        if (!entry)
            break;
        const auto topic = topicOf(m_config.topic, entry->line);
        int mid = 0;
        const int rc = topic ? mosquitto_publish(m_mosq, &mid, topic->c_str(), static_cast<int>(entry->line.size()),
                           entry->line.data(), 1, false)
                             : MOSQ_ERR_MALFORMED_PACKET;
        // A message taken while the connection is being lost is kept and sent on reconnecting.
        if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) {
            m_inFlight[mid] = entry->seq;
        } else {
            m_spool.acknowledge(entry->seq);
            m_messages.push_back("a line of " + m_config.spool + " could not be published ("
                + (topic ? mosquitto_strerror(rc) : "not a sample") + "): left out");
        }
    }
}

void MqttPublisher::publishStatus(bool online)
{
    const std::string topic = m_config.topic + "/status";
    const std::string payload = statusJson(online ? "online" : "offline", true);
    int mid = 0;
    mosquitto_publish(m_mosq, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, true);
    if (!online) {
        m_offlineMid = mid;
        m_offlineAcknowledged = false;
    }
}

std::string MqttPublisher::statusJson(const char* status, bool withCounts) const
{
    using record::json::string;
    std::string addresses;
    for (int a : m_station.addresses)
        addresses += (addresses.empty() ? "" : ", ") + std::to_string(a);
    char interval[32];
    std::snprintf(interval, sizeof interval, "%g", m_station.intervalS);
    std::string out = "{\"status\": " + string(status) + ", \"port\": " + string(m_station.port)
        + ", \"line\": " + string(m_station.line) + ", \"addresses\": [" + addresses + "], \"interval_s\": " + interval;
    // The last will is fixed when the client connects: no time or counts in it.
    if (withCounts) {
        const record::WallTime now = record::wallTimeNow();
        out += ", \"time\": " + string(record::isoTime(now.ms, now.utcOffsetMinutes)) + ", \"spooled\": "
            + std::to_string(m_spool.size()) + ", \"dropped\": " + std::to_string(m_spool.dropped());
    }
    return out + "}";
}

void MqttPublisher::say(const std::string& message)
{
    std::lock_guard lock(m_mutex);
    m_messages.push_back(message);
}

void MqttPublisher::flushMessages()
{
    std::vector<std::string> messages;
    {
        std::lock_guard lock(m_mutex);
        messages.swap(m_messages);
    }
    for (const auto& m : messages)
        m_err << "vt58ctl: " << m << "\n";
    m_err.flush();
}

void MqttPublisher::onConnect(mosquitto*, void* self, int rc)
{
    NoCancel noCancel;
    auto& p = *static_cast<MqttPublisher*>(self);
    std::lock_guard lock(p.m_mutex);
    if (rc == 0) {
        p.m_connected = true;
        p.m_messages.push_back(p.m_everConnected
                ? "back on " + p.m_config.broker() + ": sending the " + countOf(p.m_spool.size(), "sample")
                    + " kept meanwhile"
                : "publishing to " + p.m_config.broker() + " under " + p.m_config.topic + "/");
        p.m_everConnected = true;
        p.publishStatus(true);
        // Samples the broker did not acknowledge before are sent again by the client first,
        // in order; new ones follow their acknowledgements, so that the order holds.
        if (p.m_spool.handedOut() == 0)
            p.pump();
    } else if (isRefusal(rc)) {
        p.m_refused = mosquitto_connack_string(rc);
        mosquitto_disconnect(p.m_mosq);
    } else {
        p.m_attemptFailed = true;
        p.m_messages.push_back(
            p.m_config.broker() + " is not taking clients (" + mosquitto_connack_string(rc) + "): trying again");
    }
    p.m_changed.notify_all();
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int rc)
{
    NoCancel noCancel;
    auto& p = *static_cast<MqttPublisher*>(self);
    std::lock_guard lock(p.m_mutex);
    if (p.m_connected && !p.m_stopping && !p.m_refused)
        p.m_messages.push_back("lost " + p.m_config.broker() + " (" + mosquitto_strerror(rc) + "): the samples wait in "
            + p.m_config.spool + " meanwhile");
    else if (!p.m_everConnected && !p.m_attemptFailed)
        p.m_messages.push_back("cannot reach " + p.m_config.broker() + " yet ("
            + (rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : std::string(mosquitto_strerror(rc)))
            + "): the samples wait in " + p.m_config.spool);
    p.m_connected = false;
    p.m_attemptFailed = true;
    p.m_changed.notify_all();
}

void MqttPublisher::onPublish(mosquitto*, void* self, int mid)
{
    NoCancel noCancel;
    auto& p = *static_cast<MqttPublisher*>(self);
    std::lock_guard lock(p.m_mutex);
    if (mid == p.m_offlineMid) {
        p.m_offlineAcknowledged = true;
    } else if (auto it = p.m_inFlight.find(mid); it != p.m_inFlight.end()) {
        p.m_spool.acknowledge(it->second);
        p.m_inFlight.erase(it);
        p.pump();
    }
    p.m_changed.notify_all();
}

void MqttPublisher::onLog(mosquitto*, void* self, int level, const char* text)
{
    if (!(level & MOSQ_LOG_ERR) || !text)
        return;
    NoCancel noCancel;
    auto& p = *static_cast<MqttPublisher*>(self);
    std::lock_guard lock(p.m_mutex);
    // Each error once: a broker that stays away would repeat it at every attempt.
    const std::string message(text);
    if (p.m_logSaid.size() < 16 && std::find(p.m_logSaid.begin(), p.m_logSaid.end(), message) == p.m_logSaid.end()) {
        p.m_logSaid.push_back(message);
        p.m_messages.push_back(p.m_config.broker() + ": " + message);
    }
}

} // namespace vt58::ctl
