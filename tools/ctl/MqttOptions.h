#pragma once
// The options of a watch that publishes to an MQTT broker: what the command line gives, and
// what it comes to once the files and the environment are read.

#include <optional>
#include <string>
#include <vector>

namespace vt58::ctl {

struct MqttOptions {
    std::string url; // empty: the watch does not publish
    bool tls = false;
    std::string host;
    int port = 0;
    std::optional<std::string> topic; // replaces vt58/<station>
    std::string spool; // empty: the default spool of the port
    long spoolMax = 1000000;
    double drainTimeoutS = 10.0;
    std::string ca;
    std::string cert;
    std::string key;
    std::string user;
    std::string passwordFile;
    std::vector<std::string> given; // the --mqtt options given, for the checks of the whole

    bool enabled() const { return !url.empty(); }
};

// One option and its value into out; the error message when the value is not usable.
std::optional<std::string> parseMqttOption(const std::string& name, const std::string& value, MqttOptions& out);
// The options as a whole, once all are parsed.
std::optional<std::string> checkMqttOptions(const MqttOptions& options);

// What a publishing watch uses, with its files checked and its password read.
struct MqttConfig {
    bool tls = false;
    std::string host;
    int port = 0;
    std::string topic; // vt58/<station> or the --mqtt-topic
    std::string spool;
    long spoolMax = 0;
    double drainTimeoutS = 10.0;
    // The spool lies in vt58ctl's own folder, where a file of sample lines alone is the spool
    // of an earlier vt58ctl, which had no first line.
    bool spoolInOwnFolder = false;
    // Where an earlier vt58ctl kept the spool of this port, whatever the broker; empty when
    // --mqtt-spool was given.
    std::string earlierSpool;
    std::string ca;
    std::string cert;
    std::string key;
    std::string user;
    std::string password; // never logged or shown
    std::string clientId;
    // mqtt://HOST:PORT, for messages.
    std::string broker() const;
    // Where the samples go: the broker and the topic prefix, as a spool's first line names them.
    std::string destination() const { return broker() + " " + topic; }
};

// Reads the files and the environment (VT58_MQTT_PASSWORD, XDG_STATE_HOME, HOME) for a watch
// of portName; the error message, in a line, when something is not usable.
std::optional<std::string> resolveMqtt(const MqttOptions& options, const std::string& portName, MqttConfig& out);

} // namespace vt58::ctl
