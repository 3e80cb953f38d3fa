#pragma once
// The MQTT sink of a watch: each sample goes into the spool as it is taken and out to the
// broker (QoS 1) on vt58/<station>/<module ID>/sample, or .../address-<N>/sample while the ID
// is unknown; it leaves the spool only when the broker has acknowledged it. A retained
// <prefix>/status says online with the line settings, and the broker's last will says
// offline when the station dies.
//
// A thread of its own talks to the broker through libmosquitto and tries again after any
// failure (1 s, growing to 30 s), a TLS one too; so that nothing here waits for the network,
// publish() only writes the spool line (flushed to the disk on another thread) and hands the
// broker what it can take now. Messages for people (connection lost and back, each failure
// once, samples dropped) are said on the watch's thread, at the next publish() or at stop().

#include "MqttOptions.h"
#include "Spool.h"
#include "master/Session.h"

#include "record/Sample.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct mosquitto;

namespace vt58::ctl {

class MqttPublisher {
public:
    // What the online status tells about the watch.
    struct Station {
        std::string port;
        std::string line; // "9600 bit/s, none, 1 stop bit"
        std::vector<int> addresses;
        double intervalS = 1.0;
    };

    MqttPublisher(MqttConfig config, std::ostream& err);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Opens the spool and starts connecting, waiting a moment for the broker's answer: a
    // spool that cannot be used (exit 1) or is not this destination's (exit 2), a broker whose
    // certificate the CA does not vouch for (exit 2), or a broker that refuses the login or
    // the client's certificate (exit 7) ends the watch before it polls. A broker that is not
    // there does not: the spool keeps the samples.
    std::optional<master::Failure> start(const Station& station);
    // One sample taken. Fails when the spool cannot be written or the broker refused the login.
    std::optional<master::Failure> publish(const record::Sample& sample);
    // Gives the broker what the spool holds, says offline and disconnects; what it did not
    // take stays in the spool for the next watch, and is said. deliver: the watch came to
    // its end (a count), so a broker that is away is tried again at once, and the spool is
    // given the drain timeout to empty; else (stopped by the user) only a broker connected
    // now gets a few seconds.
    void stop(bool deliver = false);

    // The topic of a spooled sample line.
    static std::optional<std::string> topicOf(const std::string& prefix, const std::string& line);

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onLog(mosquitto*, void* self, int level, const char* text);

    // The thread that talks to the broker, until m_quit.
    void network();
    // With m_mutex held: an attempt to connect failed with rc (and errno error); said when it
    // is not the failure said last.
    void failed(int rc, int error);
    // With m_mutex held: hands the broker the oldest spooled samples it does not have yet.
    void pump();
    void publishStatus(bool online);
    std::string statusJson(const char* status, bool withCounts) const;
    void say(const std::string& message);
    void flushMessages();
    void flushSpool();

    MqttConfig m_config;
    std::ostream& m_err;
    Station m_station;
    mosquitto* m_mosq = nullptr;
    std::thread m_network;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Spool m_spool;
    bool m_connected = false;
    bool m_everConnected = false;
    bool m_stopping = false;
    bool m_quit = false;
    bool m_hurry = false; // try again now, not after the backoff
    bool m_draining = false; // at the end: tried again every second
    bool m_started = false;
    int m_backoffS = 1;
    bool m_attemptFailed = false;
    std::string m_lastFailure; // said; cleared by a connection
    std::string m_tlsError; // libmosquitto's last TLS error line
    // A certificate that failed before the broker was ever reached: the watch does not start.
    std::optional<master::Failure> m_certificateFailure;
    std::optional<std::string> m_refused;
    std::unordered_map<int, std::uint64_t> m_inFlight; // message ID -> spool entry
    int m_offlineMid = -1;
    bool m_offlineAcknowledged = false;
    long m_droppedSaid = 0;
    std::vector<std::string> m_messages; // for the watch's thread to say

    // The spool's lines reach the disk on a thread of their own, so that a busy disk never
    // holds a sample slot; a kill loses nothing once a line is written.
    std::thread m_flusher;
    std::mutex m_flushMutex;
    std::condition_variable m_flushWanted;
    bool m_unflushed = false;
    bool m_flusherStops = false;
    bool m_flushFailed = false;
};

} // namespace vt58::ctl
