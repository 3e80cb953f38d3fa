/*
 * Runs a Mosquitto child process for a test and a libmosquitto client that records what it
 * delivers. The broker's constructor writes certificates, passwords and configuration into a
 * temporary folder, then starts the process; a failed step leaves its reason in m_error and
 * m_started false. Stopping and starting again reuse that folder and port, so saved sessions carry
 * over. The subscriber's callbacks run on the library's network thread and share the message list
 * and the subscribed flag with the test's thread under m_mutex, while the waiting methods poll
 * every 10 ms.
 */
#include "Broker.h"
#include "Loopback.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QtTest>

#include <mosquitto.h>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace vt58::test {

namespace {
constexpr int StartTimeoutMs = 10000;

void initLibrary()
{
    // The static's initialiser runs once however many subscribers are made, and before the first
    // mosquitto_new().
    static const int once = mosquitto_lib_init();
    (void)once;
}
} // namespace

Broker::Broker()
    : Broker(Setup {})
{
}

Broker::Broker(const Setup& setup)
    : m_setup(setup)
{
    if (!m_dir.isValid()) {
        m_error = "no temporary folder";
        return;
    }
    QStringList conf;
    // Chosen once and written into the configuration, so url() stays valid across stop() and
    // start().
    m_port = freePort();
    conf << QString("listener %1 127.0.0.1").arg(m_port);
    if (m_setup.tls) {
        if (!makeCertificates())
            return;
        conf << "cafile " + caFile() << "certfile " + m_dir.filePath("server.crt")
             << "keyfile " + m_dir.filePath("server.key") << "require_certificate true";
    }
    if (m_setup.logins.isEmpty()) {
        conf << "allow_anonymous true";
    } else {
        const QString passwords = m_dir.filePath("passwords");
        // Creates the empty file, closed again at once: without -c, mosquitto_passwd updates an
        // existing file.
        QFile(passwords).open(QIODevice::WriteOnly);
        // Only the first colon separates: "ann:a:b" gives user "ann" and password "a:b".
        for (const QString& login : m_setup.logins)
            if (!run("mosquitto_passwd", { "-b", passwords, login.section(':', 0, 0), login.section(':', 1) }))
                return;
        conf << "allow_anonymous false"
             << "password_file " + passwords;
    }
    // Run as root, the broker would switch to the user "mosquitto", who may not read this folder.
    if (const passwd* pw = ::getpwuid(::geteuid()))
        conf << QString("user ") + pw->pw_name;
    conf << "persistence true"
         << "persistence_location " + m_dir.path() + "/"
         << "log_dest stderr"
         << "log_type error"
         << "log_type warning"
         << "log_type notice";
    QFile file(m_dir.filePath("mosquitto.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write((conf.join('\n') + '\n').toUtf8()) < 0) {
        m_error = "cannot write the broker's configuration";
        return;
    }
    // Closing flushes the text to disk before the broker reads it.
    file.close();
    // Append keeps the lines of earlier runs, so after a restart log() returns those too.
    m_process.setStandardErrorFile(m_dir.filePath("broker.log"), QIODevice::Append);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    start();
}

Broker::~Broker()
{
    // A stopped process does not act on SIGTERM, so without this a frozen broker would hold stop()
    // for its full 5 s before the kill.
    thaw();
    stop();
}

QString Broker::url() const
{
    return QString(m_setup.tls ? "mqtts" : "mqtt") + "://127.0.0.1:" + QString::number(m_port);
}

// A program that cannot be started, overruns 30 s, crashes or returns non-zero counts as failed;
// m_error then gets its merged output.
bool Broker::run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = program + " " + args.join(' ') + " failed: " + QString::fromUtf8(p.readAll());
        return false;
    }
    return true;
}

bool Broker::makeCertificates()
{
    const QString d = m_dir.path() + "/";
    QFile ext(d + "server.ext");
    ext.open(QIODevice::WriteOnly);
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    // With -nodes the keys are written unencrypted, so the broker and Subscriber load them without
    // a passphrase.
    const QStringList key = { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes" };
    auto ca = [&](const QString& name) {
        return run("openssl",
            QStringList { "req", "-x509" } + key
                + QStringList { "-keyout", d + name + ".key", "-out", d + name + ".crt", "-subj",
                    "/CN=vt58 test " + name, "-days", "2" });
    };
    // Makes a key and a signing request, then has the CA named by "by" sign it; that CA's .crt and
    // .key must already exist.
    auto signedBy = [&](const QString& name, const QString& cn, bool server, const QString& by = "ca") {
        QStringList sign = { "x509", "-req", "-in", d + name + ".csr", "-CA", d + by + ".crt", "-CAkey",
            d + by + ".key", "-CAcreateserial", "-out", d + name + ".crt", "-days", "2" };
        // Clients connect to an IP address, and the host check looks for it in the certificate's
        // subjectAltName.
        if (server)
            sign << "-extfile" << d + "server.ext";
        return run("openssl",
                   QStringList { "req" } + key
                       + QStringList { "-keyout", d + name + ".key", "-out", d + name + ".csr", "-subj", "/CN=" + cn })
            && run("openssl", sign);
    };
    // Both CAs come first because the signing steps read their files; the chain ends at the first
    // failure, whose message stays in m_error. The stranger has the client's common name, so the
    // two differ in their signer, not their subject.
    return ca("ca") && ca("other-ca") && signedBy("server", "127.0.0.1", true) && signedBy("client", "vt58ctl", false)
        && signedBy("stranger", "vt58ctl", false, "other-ca")
        && run("openssl",
            { "pkey", "-in", d + "client.key", "-aes256", "-passout", "pass:secret", "-out", d + "encrypted.key" });
}

// A running process may not be listening yet, so success means that the port accepts a connection.
// The two waits have separate limits, up to 10 s each.
bool Broker::start()
{
    m_started = false;
    m_process.start("mosquitto", { "-c", m_dir.filePath("mosquitto.conf") });
    if (!m_process.waitForStarted(StartTimeoutMs)) {
        m_error = "mosquitto did not start: " + m_process.errorString();
        return false;
    }
    QDeadlineTimer deadline(StartTimeoutMs);
    while (!accepts(m_port)) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
            m_error = "mosquitto does not listen on 127.0.0.1:" + QString::number(m_port) + "; its log: " + log();
            return false;
        }
        QThread::msleep(10);
    }
    m_started = true;
    return true;
}

void Broker::stop()
{
    // Tests the process rather than m_started, so a broker that ran but never listened is ended
    // too.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_started = false;
}

void Broker::freeze()
{
    // An ended process has id 0, and kill() with 0 would signal the test's own process group.
    if (m_process.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP);
}

void Broker::thaw()
{
    if (m_process.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
}

QString Broker::log() const
{
    QFile f(m_dir.filePath("broker.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Returns after 10 s even without an acknowledgement; subscribed() tells which happened.
Subscriber::Subscriber(const Broker& broker, const QString& topic, const QString& clientId)
    : m_topic(topic.toUtf8())
{
    initLibrary();
    // False keeps the session at the broker under clientId; "this" comes back as self in the
    // callbacks.
    m_mosq = mosquitto_new(clientId.toUtf8().constData(), false, this);
    mosquitto_connect_callback_set(m_mosq, onConnect);
    mosquitto_subscribe_callback_set(m_mosq, onSubscribe);
    mosquitto_message_callback_set(m_mosq, onMessage);
    mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
    const auto& setup = broker.setup();
    // Logs in with the first configured pair only.
    if (!setup.logins.isEmpty()) {
        const QString login = setup.logins.front();
        mosquitto_username_pw_set(
            m_mosq, login.section(':', 0, 0).toUtf8().constData(), login.section(':', 1).toUtf8().constData());
    }
    if (setup.tls)
        mosquitto_tls_set(m_mosq, broker.caFile().toUtf8().constData(), nullptr,
            broker.clientCert().toUtf8().constData(), broker.clientKey().toUtf8().constData(), nullptr);
    mosquitto_connect_async(m_mosq, "127.0.0.1", broker.port(), 10);
    mosquitto_loop_start(m_mosq);
    QDeadlineTimer deadline(StartTimeoutMs);
    while (!deadline.hasExpired()) {
        {
            std::lock_guard lock(m_mutex);
            if (m_subscribed)
                break;
        }
        QThread::msleep(10);
    }
}

Subscriber::~Subscriber()
{
    // The disconnect lets the network loop end, which loop_stop without force waits for; only then
    // can no callback touch this object or the freed handle.
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
}

QList<Subscriber::Message> Subscriber::messages(const QString& topic) const
{
    std::lock_guard lock(m_mutex);
    QList<Message> out;
    for (const auto& m : m_messages)
        if (topic.isEmpty() || m.topic == topic)
            out << m;
    return out;
}

// Counts everything since construction, not since the call: with 3 messages already in, waiting
// for 2 more takes a count of 5.
bool Subscriber::waitFor(int count, const QString& topic, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (messages(topic).size() < count) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

void Subscriber::pause()
{
    {
        // Cleared first so that resume() cannot mistake the old acknowledgement for a new one. The
        // lock ends before loop_stop, which joins a thread whose callbacks may be waiting for it.
        std::lock_guard lock(m_mutex);
        m_subscribed = false;
    }
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, false);
}

// True once the broker acknowledges the subscription that onConnect sends again on the new
// connection.
bool Subscriber::resume(int timeoutMs)
{
    mosquitto_reconnect_async(m_mosq);
    mosquitto_loop_start(m_mosq);
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        {
            std::lock_guard lock(m_mutex);
            if (m_subscribed)
                return true;
        }
        QThread::msleep(10);
    }
    return false;
}

void Subscriber::onConnect(mosquitto* m, void* self, int rc)
{
    // On every connection: a session the broker lost (it was killed) gets the subscription back.
    if (rc == 0)
        mosquitto_subscribe(m, nullptr, static_cast<Subscriber*>(self)->m_topic.constData(), 1);
}

void Subscriber::onSubscribe(mosquitto*, void* self, int, int, const int*)
{
    auto& s = *static_cast<Subscriber*>(self);
    std::lock_guard lock(s.m_mutex);
    s.m_subscribed = true;
}

void Subscriber::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    // The library frees the message after the callback, so topic and payload are copied; the
    // explicit length keeps zero bytes in the payload.
    auto& s = *static_cast<Subscriber*>(self);
    std::lock_guard lock(s.m_mutex);
    s.m_messages << Message { QString::fromUtf8(message->topic),
        QByteArray(static_cast<const char*>(message->payload), message->payloadlen), message->retain };
}

} // namespace vt58::test
