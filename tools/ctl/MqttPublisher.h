#pragma once
// The MQTT sink of a watch: each sample goes into the spool as it is taken and out to the
// broker (QoS 1) on vt58/<station>/<module ID>/sample, or .../address-<N>/sample while the ID
// is unknown; it leaves the spool only when the broker has acknowledged it. A retained
// <prefix>/status says online with the line settings, and the broker's last will says
// offline when the station dies.
//
// libmosquitto's own thread talks to the broker and reconnects (1 s, growing to 30 s), so
// that nothing here waits for the network: publish() only writes the spool line (flushed to the
// disk on another thread) and hands the broker what it can take now. Messages for people (connection lost and back,
// samples dropped) are said on the watch's thread, at the next publish() or at stop().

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
    // spool that cannot be used (exit 1) or a broker that refuses the login (exit 7) ends the
    // watch before it polls. A broker that is not there does not: the spool keeps the samples.
    std::optional<master::Failure> start(const Station& station);
    // One sample taken. Fails when the spool cannot be written or the broker refused the login.
    std::optional<master::Failure> publish(const record::Sample& sample);
    // Gives the broker a few seconds for what is in flight, says offline and disconnects;
    // what it did not take stays in the spool for the next watch.
    void stop();

    // The topic of a spooled sample line.
    static std::optional<std::string> topicOf(const std::string& prefix, const std::string& line);

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onLog(mosquitto*, void* self, int level, const char* text);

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
    bool m_looping = false;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Spool m_spool;
    bool m_connected = false;
    bool m_everConnected = false;
    bool m_stopping = false;
    bool m_attemptFailed = false;
    std::optional<std::string> m_refused;
    std::unordered_map<int, std::uint64_t> m_inFlight; // message ID -> spool entry
    int m_offlineMid = -1;
    bool m_offlineAcknowledged = false;
    long m_droppedSaid = 0;
    std::vector<std::string> m_messages; // for the watch's thread to say
    std::vector<std::string> m_logSaid;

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
