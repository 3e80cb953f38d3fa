#pragma once
// A real Mosquitto broker as a child of a test, on 127.0.0.1 at a free port, with its own
// configuration, password file, persistence and (on request) TLS certificates made by the
// test in a temporary folder; and a subscriber with a persistent session that collects what
// the broker delivers. Needs a QCoreApplication.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <mutex>

struct mosquitto;
struct mosquitto_message;

namespace vt58::test {

class Broker {
public:
    struct Setup {
        // Logins: "user:password" pairs; none lets anyone in.
        QStringList logins;
        // Listen with TLS, its certificate signed by a CA made for the test; the client
        // must show a certificate of that CA too.
        bool tls = false;
    };
    Broker();
    explicit Broker(const Setup& setup);
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // Listening; error() tells why not.
    bool started() const { return m_started; }
    QString error() const { return m_error; }
    int port() const { return m_port; }
    // mqtt://127.0.0.1:PORT, or mqtts://.
    QString url() const;

    // The files that a TLS client needs: the CA, and a certificate with its key; another CA
    // that signed nothing of this broker's, and a client certificate it signed; the client's
    // key encrypted with a passphrase.
    QString caFile() const { return m_dir.filePath("ca.crt"); }
    QString clientCert() const { return m_dir.filePath("client.crt"); }
    QString clientKey() const { return m_dir.filePath("client.key"); }
    QString otherCaFile() const { return m_dir.filePath("other-ca.crt"); }
    QString strangerCert() const { return m_dir.filePath("stranger.crt"); }
    QString strangerKey() const { return m_dir.filePath("stranger.key"); }
    QString encryptedKey() const { return m_dir.filePath("encrypted.key"); }

    // SIGTERM and wait, keeping the persistence; start() again on the same port.
    void stop();
    bool start();
    // SIGSTOP and SIGCONT: a broker that holds its connections and answers nothing.
    void freeze();
    void thaw();
    QString log() const;
    const Setup& setup() const { return m_setup; }

private:
    bool makeCertificates();
    bool run(const QString& program, const QStringList& args);

    Setup m_setup;
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    bool m_started = false;
    QString m_error;
};

// A subscriber on its own thread (libmosquitto's), with a persistent session (clean session
// off) and QoS 1, so that what the broker queued for it while it or the broker was away
// arrives once both are back.
class Subscriber {
public:
    struct Message {
        QString topic;
        QByteArray payload;
        bool retained;
    };
    // Subscribes to topic (wildcards allowed) and waits for the broker's acknowledgement.
    Subscriber(const Broker& broker, const QString& topic, const QString& clientId = "vt58-test-subscriber");
    ~Subscriber();
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    bool subscribed() const { return m_subscribed; }
    // Everything received so far, in order, or only that of one topic.
    QList<Message> messages(const QString& topic = {}) const;
    // Waits until count messages on topic have come (topic empty: on any topic).
    bool waitFor(int count, const QString& topic = {}, int timeoutMs = 10000) const;
    // Leaves the broker for a while, its session kept there: what is published meanwhile comes
    // at resume(). A client that met a server failing TLS would not try again by itself.
    void pause();
    bool resume(int timeoutMs = 10000);

private:
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void onConnect(mosquitto*, void* self, int rc);

    mosquitto* m_mosq = nullptr;
    QByteArray m_topic;
    mutable std::mutex m_mutex;
    QList<Message> m_messages;
    bool m_subscribed = false;
};

} // namespace vt58::test
