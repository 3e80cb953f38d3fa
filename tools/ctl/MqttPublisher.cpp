/*
 * Publishes samples to an MQTT broker through a spool file: a sample is appended there first,
 * handed to libmosquitto when there is a connection, and acknowledged to the spool when the broker
 * confirms it. Three threads share the work: the caller's runs start, publish and stop, the
 * network thread connects and runs the callbacks, and the flusher flushes the spool. m_mutex
 * guards the connection state, the messages and the in-flight map, and m_changed announces changes
 * to them; m_flushMutex guards the flusher's flags. Other threads queue their messages, and the
 * caller's thread prints them. start comes first, and stop ends both threads.
 */
#include "MqttPublisher.h"

#include "host/SmallFile.h"
#include "record/SampleJson.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vt58::ctl {

namespace {
// Samples handed to the broker before the first of them is acknowledged: enough to drain a
// full spool at the pace of a local broker, few enough that a lost connection resends little.
constexpr int Window = 100;
// A broker that stops answering (frozen, or the network gone without a reset) is given up
// after about one and a half times this, and tried again.
constexpr int KeepAliveS = 15;
// How long start() waits to learn whether the broker takes the client; after that the watch goes
// on without it.
constexpr auto FirstAnswer = std::chrono::seconds(3);
// The waits of stop(), one after the other: for samples still out when no full drain is asked for,
// for the offline status, and for the connection to close. Each ends early once its condition is
// met.
constexpr auto DrainAtStop = std::chrono::seconds(3);
constexpr auto OfflineAtStop = std::chrono::seconds(1);
constexpr auto DisconnectAtStop = std::chrono::seconds(1);
// How long the network thread waits in libmosquitto at a time: the longest a stop waits for it.
constexpr int LoopMs = 200;
// The pause between attempts doubles up to this: 1, 2, 4, 8, 16, then 30 seconds.
constexpr int LongestBackoffS = 30;

// The reason at the end of an OpenSSL error line ("error:0A000086:SSL routines::certificate
// verify failed").
std::string tlsReason(const std::string& line)
{
    // The reason follows the last colon: the line above gives "certificate verify failed". A line
    // without a colon is taken whole.
    const auto colon = line.rfind(':');
    std::string reason = colon == std::string::npos ? line : line.substr(colon + 1);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
    return reason;
}

// TLS alerts by which a broker turns the client's certificate down.
bool rejectsCertificate(const std::string& reason)
{
    // The word "alert" has to be there too, since it marks what the other side sent. "certificate
    // verify failed" has none: that is this client turning the broker down, and failed() handles
    // it separately.
    for (const char* alert : { "unknown ca", "bad certificate", "certificate required", "certificate unknown",
             "certificate expired", "certificate revoked", "unsupported certificate", "access denied" })
        if (reason.find("alert") != std::string::npos && reason.find(alert) != std::string::npos)
            return true;
    return false;
}

// An encrypted private key is refused rather than asked for on the terminal.
int noKeyPassword(char*, int, int, void*)
{
    return 0;
}

void initLibrary()
{
    // A static local is initialised once, even with several publishers or threads; later calls do
    // nothing.
    static const int once = mosquitto_lib_init();
    (void)once;
}

// A spool of an earlier vt58ctl, without the first line that names its destination.
bool holdsBareSamples(const std::string& path)
{
    if (path.empty())
        return false;
    // A file that cannot be read, or is empty, counts as holding no samples.
    const auto head = host::readSmallFile(path, 31, false);
    return head && !head->empty() && head->rfind(Spool::headerOf(""), 0) != 0;
}

std::string countOf(long n, const char* what)
{
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// MQTT 3.1.1's refusals that trying again will not mend.
bool isRefusal(int rc)
{
    // The codes are those of CONNACK: 1 protocol version, 2 client identifier, 4 user name or
    // password, 5 not authorised. 3, server unavailable, is left out because it may pass:
    // onConnect lets the attempts go on.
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
    // Needed even when start() failed halfway, since a std::thread destroyed while joinable ends
    // the program. After an earlier stop() this finds no flusher to join and no client, and
    // returns.
    stop();
}

// The topic comes from the stored line itself, so samples left by an earlier watch find theirs as
// well. With prefix plant/line3, a module with ID 7 gives plant/line3/7/sample, and one without an
// ID at address 12 gives plant/line3/address-12/sample. Nothing comes back for a line that is not
// a sample.
std::optional<std::string> MqttPublisher::topicOf(const std::string& prefix, const std::string& line)
{
    const auto origin = record::json::originOf(line);
    if (!origin)
        return std::nullopt;
    return prefix + "/" + (origin->id ? std::to_string(*origin->id) : "address-" + std::to_string(origin->address))
        + "/sample";
}

// Opens the spool before any thread exists, then sets up the client completely before the network
// thread starts to use it. Returns from the middle leave the flusher and the client in place;
// stop() clears them away.
std::optional<master::Failure> MqttPublisher::start(const Station& station)
{
    m_station = station;
    if (auto f = m_spool.open(m_config.spool, m_config.spoolMax, m_config.destination(), m_config.spoolInOwnFolder))
        return f;
    if (m_spool.adopted() && m_spool.size() > 0)
        say(countOf(m_spool.size(), "sample") + " left in " + m_config.spool
            + " by an earlier vt58ctl, which did not note their broker, go out first to " + m_config.broker()
            + " under " + m_config.topic + "/");
    else if (m_spool.size() > 0)
        say(countOf(m_spool.size(), "sample") + " left in " + m_config.spool + " by an earlier watch go out first");
    if (holdsBareSamples(m_config.earlierSpool))
        say("an earlier vt58ctl left samples in " + m_config.earlierSpool
            + " without noting their broker: give --mqtt-spool " + m_config.earlierSpool + " to send them to "
            + m_config.broker() + " under " + m_config.topic + "/");
    if (m_spool.dropped() > 0)
        say("the spool holds at most " + std::to_string(m_config.spoolMax) + " samples: dropped the oldest "
            + countOf(m_spool.dropped(), "sample"));
    // What was dropped on opening has been said just now, so publish() and stop() count from here.
    m_droppedSaid = m_spool.dropped();
    m_flusher = std::thread([this] { flushSpool(); });

    initLibrary();
    // The client gets a clean session, so the broker remembers nothing of an earlier connection;
    // resending is up to this side. this comes back to the callbacks as self.
    m_mosq = mosquitto_new(m_config.clientId.c_str(), true, this);
    if (!m_mosq)
        return master::Failure { master::exitcode::FileError,
            "cannot make an MQTT client: " + std::string(std::strerror(errno)), "mqtt" };
    // The network thread is ours (libmosquitto's gives up for good after a TLS error): a
    // publish from the watch's thread only queues the message and wakes it.
    mosquitto_threaded_set(m_mosq, true);
    mosquitto_connect_callback_set(m_mosq, onConnect);
    mosquitto_disconnect_callback_set(m_mosq, onDisconnect);
    mosquitto_publish_callback_set(m_mosq, onPublish);
    mosquitto_log_callback_set(m_mosq, onLog);
    // The same limit as in pump(), so that what pump() hands over need not queue behind a smaller
    // one in the library.
    mosquitto_max_inflight_messages_set(m_mosq, Window);
    auto refused = [&](const std::string& what) {
        return master::Failure { master::exitcode::Usage, "cannot use " + what + " for " + m_config.broker(), "mqtt" };
    };
    // The password is wiped as soon as it is handed over, whether or not it was accepted, so this
    // can be done once per publisher.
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
    // The will has to be set before connecting, because it travels with the connect request. It is
    // retained under the topic that publishStatus() uses, so a subscriber who comes later finds
    // the latest state, whichever of the two wrote it.
    const std::string statusTopic = m_config.topic + "/status";
    const std::string will = statusJson("offline", false);
    mosquitto_will_set(m_mosq, statusTopic.c_str(), static_cast<int>(will.size()), will.data(), 1, true);

    m_network = std::thread([this] { network(); });
    {
        std::unique_lock lock(m_mutex);
        // Any first outcome ends the wait, good or bad. A broker that is merely out of reach is no
        // reason to fail: the samples go to the spool and the network thread keeps trying.
        m_changed.wait_for(
            lock, FirstAnswer, [&] { return m_connected || m_refused || m_attemptFailed || m_certificateFailure; });
        if (!m_connected && !m_refused && !m_attemptFailed && !m_certificateFailure)
            m_messages.push_back(m_config.broker() + " does not answer yet: the samples wait in " + m_config.spool);
        // From here on failed() treats a certificate problem as an outage to be reported, no
        // longer as a reason not to start.
        m_started = true;
    }
    // Outside the block above, because flushMessages() takes m_mutex itself.
    flushMessages();
    if (m_certificateFailure)
        return m_certificateFailure;
    if (m_refused)
        return master::Failure { master::exitcode::BrokerRefused,
            m_config.broker() + " refused the login: " + *m_refused + ": check --mqtt-user and its password",
            "refused" };
    return std::nullopt;
}

// Holds m_mutex except around the calls that connect and loop. These run the callbacks, which lock
// the same mutex and would otherwise wait for it forever.
void MqttPublisher::network()
{
    std::unique_lock lock(m_mutex);
    bool first = true;
    while (!m_quit) {
        // Without a socket there is no connection, nor one being made, so this round starts an
        // attempt.
        if (mosquitto_socket(m_mosq) < 0) {
            // Nothing more to connect for: the watch stops, or the broker refused the login.
            if (m_stopping || m_refused)
                break;
            if (!first) {
                // m_hurry, set by stop(), cuts a pause short that may have up to 30 seconds left.
                m_changed.wait_for(lock, std::chrono::seconds(m_backoffS), [&] { return m_quit || m_hurry; });
                if (m_quit)
                    break;
                // The pause just waited is doubled for the next time; while the spool drains it
                // stays at one second.
                m_backoffS = m_hurry || m_draining ? 1 : std::min(m_backoffS * 2, LongestBackoffS);
                m_hurry = false;
            }
            // onLog keeps the first error line it gets, so a line left from the last attempt would
            // hide the cause of this one.
            m_tlsError.clear();
            lock.unlock();
            // Cleared so that failed() can tell an error of this call from one left by an earlier
            // call.
            errno = 0;
            // The first call gives the client its host, port and keep-alive time; reconnecting
            // uses them again.
            const int rc = first ? mosquitto_connect_async(m_mosq, m_config.host.c_str(), m_config.port, KeepAliveS)
                                 : mosquitto_reconnect_async(m_mosq);
            const int error = errno;
            lock.lock();
            first = false;
            if (rc != MOSQ_ERR_SUCCESS) {
                failed(rc, error);
                continue;
            }
        }
        // Taken before the loop runs, since onDisconnect clears m_connected during it and a lost
        // connection would then look like a failed attempt.
        const bool wasConnected = m_connected;
        lock.unlock();
        errno = 0;
        const int rc = mosquitto_loop(m_mosq, LoopMs, 1);
        const int error = errno;
        lock.lock();
        // A connection lost is said by onDisconnect; an attempt that failed, here.
        if (rc != MOSQ_ERR_SUCCESS && !wasConnected && !m_stopping && !m_refused)
            failed(rc, error);
        // An error that left the connection open is not met again at once, over and over.
        if (rc != MOSQ_ERR_SUCCESS && mosquitto_socket(m_mosq) >= 0)
            m_changed.wait_for(lock, std::chrono::milliseconds(LoopMs), [&] { return m_quit; });
        // While the connection is still open the loop goes round again, so that the disconnect
        // request gets sent; stop() sets m_quit if that takes too long.
        if (m_stopping && !m_connected)
            break;
    }
}

// Called with m_mutex held. Works out one message for a failed attempt and decides whether it
// should keep the watch from starting.
void MqttPublisher::failed(int rc, int error)
{
    // Set before anything can return below, so that start() stops waiting even if nothing new is
    // said.
    m_attemptFailed = true;
    m_changed.notify_all();
    std::string why;
    // A logged TLS line counts even if the return code names another error, since it is closer to
    // the cause.
    if (rc == MOSQ_ERR_TLS || !m_tlsError.empty()) {
        const std::string reason = tlsReason(m_tlsError.empty() ? std::string("TLS failed") : m_tlsError);
        m_tlsError.clear();
        std::optional<master::Failure> certificate;
        // This error covers a wrong signer and a wrong host name alike, so the message names both.
        if (reason.find("certificate verify failed") != std::string::npos) {
            why = "the certificate of " + m_config.broker() + " is not signed by "
                + (m_config.ca.empty() ? std::string("a CA of the system's") : "the CA of --mqtt-ca " + m_config.ca)
                + ", or not made out to " + m_config.host + " (" + reason + ")";
            certificate = master::Failure { master::exitcode::Usage, why + ": give the CA that signed it", "tls" };
        } else if (rejectsCertificate(reason)) {
            why = m_config.cert.empty()
                ? m_config.broker() + " asks for a client certificate (" + reason + ")"
                : m_config.broker() + " rejected the client certificate " + m_config.cert + " (" + reason + ")";
            certificate = master::Failure { master::exitcode::BrokerRefused,
                why + (m_config.cert.empty() ? ": give --mqtt-cert and --mqtt-key" : ": give one its CA signed"),
                "refused" };
        } else {
            why = "TLS with " + m_config.broker() + " failed (" + reason + ")";
        }
        // Before the broker was ever reached these are the files given, and the watch does not start.
        if (certificate && !m_started && !m_everConnected) {
            // No message is queued: start() returns this failure, and the caller has the text from
            // there.
            m_certificateFailure = certificate;
            return;
        }
    } else {
        // With MOSQ_ERR_ERRNO the cause is in errno, which may be 0; strerror would then report
        // success.
        why = "cannot reach " + m_config.broker() + (m_everConnected ? " (" : " yet (")
            + (rc == MOSQ_ERR_ERRNO ? std::string(error ? std::strerror(error) : "the connection failed")
                                    : std::string(mosquitto_strerror(rc)))
            + ")";
    }
    // Each failure once: a broker that stays away would repeat it at every attempt.
    if (why == m_lastFailure)
        return;
    // onConnect clears this, so the same reason is said again in the next outage.
    m_lastFailure = why;
    m_messages.push_back(why + ": the samples wait in " + m_config.spool);
}

// Stores the sample before trying to send it, so it outlives a broker that is away. After a
// refused login it is not stored, and the failure tells the caller to end the watch.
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
            // mark is the largest power of ten not above dropped. With 250 dropped and 90 at the
            // last call, mark is 100 and the message goes out; at 251 the last count is past 100,
            // so nothing is said until 1000. With none dropped mark stays 1 and the first
            // condition fails.
            while (mark * 10 <= dropped)
                mark *= 10;
            if (dropped >= mark && m_droppedSaid < mark)
                m_messages.push_back("the spool holds at most " + std::to_string(m_config.spoolMax)
                    + " samples: dropped the oldest " + countOf(dropped, "sample") + " so far");
            m_droppedSaid = dropped;
            // Does nothing while disconnected; onConnect makes up for it later.
            pump();
        }
    }
    // Wakes the flusher instead of flushing here, so that a slow disk does not hold up the watch.
    // m_mutex has been released by now, and has to be: flushSpool() calls say() with m_flushMutex
    // held, so taking the two in the opposite order could deadlock.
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
        // Leaves only with nothing left to flush, so a sample appended just before the stop still
        // gets its flush.
        if (!m_unflushed)
            return;
        // Cleared before the flush and not after: a sample that arrives during it sets the flag
        // again and gets another round. Several that arrive meanwhile share that one.
        m_unflushed = false;
        lock.unlock();
        const auto error = m_spool.flush();
        lock.lock();
        // Said once for the whole watch; the later flushes are still tried.
        if (error && !m_flushFailed) {
            m_flushFailed = true;
            say(*error + ": a power cut could lose the samples not yet sent");
        }
    }
}

// Shuts down in a fixed order: flusher, samples, offline status, connection, network thread,
// client. Can be called again, and after a start() that failed.
void MqttPublisher::stop(bool deliver)
{
    // Comes before the check for a client, because start() may have failed between starting the
    // flusher and making the client.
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
    {
        std::unique_lock lock(m_mutex);
        if (deliver && !m_refused && !m_certificateFailure && m_spool.size() > 0) {
            // A broker away is tried again now, and every second while the spool drains.
            m_draining = true;
            // Ends the network thread's present pause; m_draining then keeps the next ones at a
            // second.
            m_hurry = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::duration<double>(m_config.drainTimeoutS),
                [&] { return m_refused || m_spool.size() == 0; });
        } else {
            // Waits for samples already on their way, and not at all when disconnected or when the
            // spool is empty.
            m_changed.wait_for(lock, DrainAtStop, [&] { return !m_connected || m_refused || m_spool.size() == 0; });
        }
        // After an orderly disconnect the broker discards the last will, so the offline status has
        // to be published by hand. It also carries the counts, which the will cannot.
        if (m_connected && !m_refused) {
            publishStatus(false);
            m_changed.wait_for(lock, OfflineAtStop, [&] { return !m_connected || m_offlineAcknowledged; });
        }
        // Set before the disconnect, so that onDisconnect does not report a lost broker and
        // network() does not connect again.
        m_stopping = true;
    }
    mosquitto_disconnect(m_mosq);
    if (m_network.joinable()) {
        {
            std::unique_lock lock(m_mutex);
            // Gives the disconnect time to go out before m_quit ends the loop, connected or not.
            m_changed.wait_for(lock, DisconnectAtStop, [&] { return !m_connected; });
            m_quit = true;
            m_changed.notify_all();
        }
        // The thread uses m_mosq up to its end, so it has to be joined before the client is
        // destroyed.
        m_network.join();
    }
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
    // publish() speaks at powers of ten alone; this gives the total if it grew after the last
    // count noted.
    if (m_spool.dropped() > m_droppedSaid)
        say("dropped the oldest " + countOf(m_spool.dropped(), "sample") + " in all: the spool was full");
    if (m_spool.size() > 0)
        say(countOf(m_spool.size(), "sample") + " wait in " + m_config.spool + " for the next watch");
    flushMessages();
}

// Moves samples from the spool to the client until Window of them are out. Called with m_mutex
// held: by publish() for a new sample, by onConnect to begin, and by onPublish whenever an
// acknowledgement makes room.
void MqttPublisher::pump()
{
    if (!m_connected)
        return;
    while (m_spool.handedOut() < Window) {
        auto entry = m_spool.next();
        if (!entry)
            break;
        const auto topic = topicOf(m_config.topic, entry->line);
        // A line without a topic never reaches the client: the error code stands in for the call's
        // result and leads to the branch that leaves the line out.
        int mid = 0;
        const int rc = topic ? mosquitto_publish(m_mosq, &mid, topic->c_str(), static_cast<int>(entry->line.size()),
                           entry->line.data(), 1, false)
                             : MOSQ_ERR_MALFORMED_PACKET;
        // A message taken while the connection is being lost is kept and sent on reconnecting.
        if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) {
            // onPublish needs m_mutex, which is held here, so an acknowledgement cannot be looked
            // up before its message ID is in the map.
            m_inFlight[mid] = entry->seq;
        } else {
            // Acknowledged although it was not sent; otherwise it would keep its place in the
            // window and the spool would never become empty.
            m_spool.acknowledge(entry->seq);
            m_messages.push_back("a line of " + m_config.spool + " could not be published ("
                + (topic ? mosquitto_strerror(rc) : "not a sample") + "): left out");
        }
    }
}

// Called with m_mutex held, so the ID of the offline message is noted before onPublish can see its
// acknowledgement. The ID of an online message is not kept, and onPublish passes over it.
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
    // Addresses 1 and 2 give "1, 2"; none gives an empty JSON array.
    for (int a : m_station.addresses)
        addresses += (addresses.empty() ? "" : ", ") + std::to_string(a);
    char interval[32];
    // %g leaves out zeros that say nothing: 10.0 becomes 10, and 0.5 stays.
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

// For callers that do not hold m_mutex. Code that does, such as failed() and the callbacks, adds
// to m_messages directly, since locking twice would hang.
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
        // Takes the whole list under the lock and writes it afterwards, so that a slow terminal
        // does not hold up the network thread.
        messages.swap(m_messages);
    }
    for (const auto& m : messages)
        m_err << "vt58ctl: " << m << "\n";
    m_err.flush();
}

// Runs when the broker has answered the connect request, with one of three outcomes: taken,
// refused for good, or turned away for now.
void MqttPublisher::onConnect(mosquitto*, void* self, int rc)
{
    auto& p = *static_cast<MqttPublisher*>(self);
    std::lock_guard lock(p.m_mutex);
    if (rc == 0) {
        p.m_connected = true;
        p.m_lastFailure.clear();
        // The next outage starts again with a short pause.
        p.m_backoffS = 1;
        // Reads m_everConnected before it is set below, and so tells the first connection from a
        // return.
        p.m_messages.push_back(p.m_everConnected
                ? "back on " + p.m_config.broker() + ": sending the " + countOf(p.m_spool.size(), "sample")
                    + " kept meanwhile"
                : "publishing to " + p.m_config.broker() + " under " + p.m_config.topic + "/");
        p.m_everConnected = true;
        // Goes out on every connection, because the broker may have published the will and left
        // "offline" as the retained state.
        p.publishStatus(true);
        // Samples the broker did not acknowledge before are sent again by the client first,
        // in order; new ones follow their acknowledgements, so that the order holds.
        if (p.m_spool.handedOut() == 0)
            p.pump();
    } else if (isRefusal(rc)) {
        // Once this is set, network() ends instead of reconnecting, and start() or the next
        // publish() returns the failure.
        p.m_refused = mosquitto_connack_string(rc);
        mosquitto_disconnect(p.m_mosq);
    } else {
        // Lets start() go on without the broker. The reason is said once and not at every attempt.
        p.m_attemptFailed = true;
        const std::string why = p.m_config.broker() + " is not taking clients (" + mosquitto_connack_string(rc) + ")";
        if (why != p.m_lastFailure)
            p.m_messages.push_back(why + ": trying again");
        p.m_lastFailure = why;
    }
    p.m_changed.notify_all();
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int rc)
{
    auto& p = *static_cast<MqttPublisher*>(self);
    std::lock_guard lock(p.m_mutex);
    // Silent for a connection never accepted, for a stop and for a refusal, which are reported
    // elsewhere.
    if (p.m_connected && !p.m_stopping && !p.m_refused)
        p.m_messages.push_back("lost " + p.m_config.broker() + " (" + mosquitto_strerror(rc) + "): the samples wait in "
            + p.m_config.spool + " meanwhile");
    // m_inFlight is left as it is: the client resends these messages under the same IDs, and their
    // acknowledgements still have to find their samples.
    p.m_connected = false;
    p.m_changed.notify_all();
}

void MqttPublisher::onPublish(mosquitto*, void* self, int mid)
{
    auto& p = *static_cast<MqttPublisher*>(self);
    std::lock_guard lock(p.m_mutex);
    if (mid == p.m_offlineMid) {
        p.m_offlineAcknowledged = true;
    } else if (auto it = p.m_inFlight.find(mid); it != p.m_inFlight.end()) {
        // The broker has the sample now, so its place in the window is free and pump() fills it
        // with the next one.
        p.m_spool.acknowledge(it->second);
        p.m_inFlight.erase(it);
        p.pump();
    }
    // stop() waits on this for an empty spool and for the offline acknowledgement.
    p.m_changed.notify_all();
}

void MqttPublisher::onLog(mosquitto*, void* self, int level, const char* text)
{
    // level is a set of bits. Lines that are not errors return before the lock is taken.
    if (!(level & MOSQ_LOG_ERR) || !text)
        return;
    auto& p = *static_cast<MqttPublisher*>(self);
    std::lock_guard lock(p.m_mutex);
    // The first of the lines OpenSSL gives for a failure names its cause; the failure itself
    // is said once it is known, in failed().
    if (std::strstr(text, "OpenSSL") && p.m_tlsError.empty())
        p.m_tlsError = text;
}

} // namespace vt58::ctl
