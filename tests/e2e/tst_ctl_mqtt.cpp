// vt58ctl watch publishing to a real Mosquitto broker on 127.0.0.1: every sample once and in
// order, through a broker's outage, a frozen broker and a killed watch; TLS and logins; and
// the options it refuses before it opens anything.

#include "Broker.h"
#include "Loopback.h"
#include "Pty.h"
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using vt58::test::Broker;
using vt58::test::PrivatePortMap;
using vt58::test::SimProcess;
using vt58::test::Subscriber;

namespace {

// The watch reads the module's ID with its first answer: the simulator's default.
constexpr const char* SampleTopic = "vt58-test/14972/sample";

struct Run {
    int code = -1;
    QString out;
    QString err;
    qint64 ms = 0;
};

// A private port map, spool folder and files for the life of a test.
struct Site {
    Site() { qputenv("XDG_STATE_HOME", files.path().toUtf8()); }
    ~Site() { qunsetenv("XDG_STATE_HOME"); }
    QString file(const QString& name) const { return files.filePath(name); }
    QTemporaryDir files;
    PrivatePortMap map;
};

// A simulated module on COM1, a broker and a subscriber to all it publishes.
struct Rig : Site {
    explicit Rig(const Broker::Setup& setup = {}, const QStringList& simArgs = {})
        : sim(std::make_unique<SimProcess>(QStringList { "--com", "1", "--quiet" } + simArgs))
        , broker(setup)
        , sub(broker, "#")
    {
    }
    QString ready() const
    {
        return !sim->started()  ? sim->error()
            : !broker.started() ? broker.error()
            : !sub.subscribed() ? "the subscriber did not subscribe"
                                : QString();
    }
    QString spool() const { return file("spool.jsonl"); }
    std::unique_ptr<SimProcess> sim;
    Broker broker;
    Subscriber sub;
};

void startCtl(QProcess& p, const QStringList& args, const QString& password = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("VT58_MQTT_PASSWORD");
    if (!password.isEmpty())
        env.insert("VT58_MQTT_PASSWORD", password);
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("VT58_CTL"), args);
}

// Waits for a watch to end; printedSoFar is what was read of its output while it ran.
Run finish(QProcess& p, const QByteArray& printedSoFar = {})
{
    Run r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(printedSoFar + p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

Run ctl(const QStringList& args, const QString& password = {})
{
    QElapsedTimer clock;
    clock.start();
    QProcess p;
    startCtl(p, args, password);
    Run r = finish(p);
    r.ms = clock.elapsed();
    return r;
}

QStringList watchArgs(const Broker& broker, const QString& spool, int count, const QString& interval)
{
    return { "watch", "--port", "COM1", "--interval", interval, "--count", QString::number(count), "--mqtt",
        broker.url(), "--mqtt-topic", "vt58-test", "--mqtt-spool", spool };
}

QList<QJsonObject> samplesOf(const Subscriber& sub, const QString& topic = SampleTopic)
{
    QList<QJsonObject> out;
    for (const auto& m : sub.messages(topic))
        out << QJsonDocument::fromJson(m.payload).object();
    return out;
}

// The lines of a spool that still wait for the broker.
QStringList spooled(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith('{'))
            out << QString::fromUtf8(line);
    return out;
}

// Waits until the running watch has printed count sample lines.
bool printed(QProcess& p, QByteArray& out, int count, int timeoutMs = 15000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (out.count('\n') < count) {
        if (deadline.hasExpired() || p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
    }
    return true;
}

// The sample times a watch printed ("2026-12-31T11:07:07.123+00:00  ch1 ...").
QList<QDateTime> printedTimes(const QString& out)
{
    QList<QDateTime> times;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
        times << QDateTime::fromString(line.section(' ', 0, 0), Qt::ISODateWithMs);
    return times;
}

// Every sample once in the order taken, where a repeat (QoS 1 may send one again after a
// lost connection) is the same message as the first: returns the times in first-seen order.
QStringList inOrderOnce(const QList<QJsonObject>& samples)
{
    QStringList order;
    QMap<QString, QJsonObject> seen;
    for (const auto& s : samples) {
        const QString time = s.value("time").toString();
        if (seen.contains(time)) {
            if (seen[time] != s)
                return { "a repeat of " + time + " differs" };
            continue;
        }
        if (!order.isEmpty() && time <= order.last())
            return { time + " came after " + order.last() };
        seen[time] = s;
        order << time;
    }
    return order;
}

// Waits until count different samples have come on topic (a repeat that QoS 1 allows counts
// once): their times in order, or what went wrong with them.
QStringList samplesInOrder(const Subscriber& sub, int count, const QString& topic = SampleTopic, int timeoutMs = 15000)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QStringList order = inOrderOnce(samplesOf(sub, topic));
        if (order.size() >= count || deadline.hasExpired())
            return order;
        QThread::msleep(10);
    }
}

// The watch kept to its slots: no sample waited for the broker (a reconnect takes a second or
// more), and the whole run took the slots it had.
void verifySlotsKept(const QString& out, double intervalS)
{
    const auto times = printedTimes(out);
    QVERIFY(times.size() > 1);
    for (int i = 1; i < times.size(); ++i)
        QVERIFY2(times[i - 1].msecsTo(times[i]) < intervalS * 1000 + 900,
            qPrintable("a sample slot was held: " + out.split('\n').value(i - 1) + " / " + out.split('\n').value(i)));
    QVERIFY2(times.front().msecsTo(times.back()) < (times.size() - 1) * intervalS * 1000 + 1000,
        qPrintable("the samples fell behind their slots: " + times.front().toString(Qt::ISODateWithMs) + " to "
            + times.back().toString(Qt::ISODateWithMs)));
}

// Something that is not a broker on the broker's port: every connection gets a line of
// plain text, which is no MQTT answer and no TLS handshake. On a thread of its own, until destroyed.
class NotABroker {
public:
    explicit NotABroker(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in a = vt58::test::loopback(port);
        m_listening = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 8) == 0;
        m_thread = std::thread([this] {
            for (;;) {
                const int c = ::accept(m_fd, nullptr, nullptr);
                if (c < 0)
                    return;
                ++m_connections;
                const char reply[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
                [[maybe_unused]] const ssize_t n = ::write(c, reply, sizeof reply - 1);
                ::close(c);
            }
        });
    }
    ~NotABroker()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    bool listening() const { return m_listening; }
    int connections() const { return m_connections; }

private:
    int m_fd = -1;
    bool m_listening = false;
    std::atomic<int> m_connections { 0 };
    std::thread m_thread;
};

} // namespace

class TstCtlMqtt : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(!qEnvironmentVariable("VT58_CTL").isEmpty()); }

    void everySampleOnceInOrder();
    void brokerStoppedAndBack();
    void frozenBrokerKeepsSlots();
    void killedWatchSpoolSentFirst();
    void aCountedWatchDeliversBeforeItEnds();
    void fullSpoolDropsTheOldest();
    void aSpoolIsForOneDestination();
    void aFileThatIsNotASpoolIsRefused();
    void tls_data();
    void tls();
    void tlsFailureTriedAgain();
    void login_data();
    void login();
    void badInputRefused_data();
    void badInputRefused();
};

void TstCtlMqtt::everySampleOnceInOrder()
{
    Rig rig({}, { "--ch2", "open", "--ch1", "-12.5" });
    QVERIFY2(rig.ready().isEmpty(), qPrintable(rig.ready()));
    Broker& broker = rig.broker;
    Subscriber& sub = rig.sub;

    // The default topic (the host name) and spool (under XDG_STATE_HOME).
    const Run r = ctl({ "watch", "--port", "COM1", "--interval", "0.1", "--count", "5", "--mqtt", broker.url() });
    QCOMPARE(r.code, 0);
    const QString prefix = "vt58/" + QSysInfo::machineHostName();
    const QStringList order = samplesInOrder(sub, 5, prefix + "/14972/sample");
    QVERIFY2(order.size() == 5, qPrintable(order.join(", ") + "; " + r.err));
    const auto samples = samplesOf(sub, prefix + "/14972/sample");
    QCOMPARE(printedTimes(r.out).size(), 5);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(QDateTime::fromString(samples[i].value("time").toString(), Qt::ISODateWithMs), printedTimes(r.out)[i]);
    const QJsonObject s = samples.front();
    QCOMPARE(s.value("port").toString(), QString("COM1"));
    QCOMPARE(s.value("address").toInt(), 1);
    QCOMPARE(s.value("id").toInt(), 14972);
    QCOMPARE(s.value("ch1.temp").toDouble(), -12.5);
    QCOMPARE(s.value("ch1.open").toBool(), false);
    QVERIFY(s.value("ch2.temp").isNull());
    QCOMPARE(s.value("ch2.open").toBool(), true);
    QCOMPARE(s.value("module.temp").toDouble(), 31.0);
    QCOMPARE(s.value("status").toString(), QString("ok"));
    QVERIFY(s.value("response_ms").toInt() > 0);
    QVERIFY(!s.contains("error"));

    // online with the line settings when it starts, offline when it stops; the last kept.
    QVERIFY(sub.waitFor(2, prefix + "/status"));
    const auto status = sub.messages(prefix + "/status");
    const QJsonObject online = QJsonDocument::fromJson(status.front().payload).object();
    QCOMPARE(online.value("status").toString(), QString("online"));
    QCOMPARE(online.value("line").toString(), QString("9600 bit/s, none, 1 stop bit"));
    QCOMPARE(QJsonDocument::fromJson(status.back().payload).object().value("status").toString(), QString("offline"));
    Subscriber late(broker, prefix + "/status", "vt58-test-late");
    QVERIFY(late.waitFor(1));
    QVERIFY(late.messages().front().retained);
    QCOMPARE(QJsonDocument::fromJson(late.messages().front().payload).object().value("status").toString(),
        QString("offline"));

    // A spool of the port and the destination, which names it on its first line; emptied.
    const QStringList spools = QDir(rig.file("vt58ctl")).entryList({ "spool-COM1-*.jsonl" });
    QCOMPARE(spools.size(), 1);
    QFile spool(rig.file("vt58ctl/" + spools.front()));
    QVERIFY(spool.open(QIODevice::ReadOnly));
    QCOMPARE(spool.readAll(), "# vt58ctl spool: " + broker.url().toUtf8() + " " + prefix.toUtf8() + "\n");
}

void TstCtlMqtt::brokerStoppedAndBack()
{
    Rig rig;
    QVERIFY2(rig.ready().isEmpty(), qPrintable(rig.ready()));
    Broker& broker = rig.broker;
    Subscriber& sub = rig.sub;

    const int count = 72;
    QProcess watch;
    startCtl(watch, watchArgs(broker, rig.spool(), count, "0.25"));
    QByteArray out;
    QVERIFY(printed(watch, out, 8));
    broker.stop();
    // The outage itself: ten seconds of samples with no broker, counted in the watch's own
    // samples, so that a slow machine neither shortens it nor runs the watch out before it ends.
    QVERIFY(printed(watch, out, 8 + 40, 30000));
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    const Run r = finish(watch, out);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.err.contains("lost " + broker.url()), qPrintable(r.err));
    const QStringList order = samplesInOrder(sub, count);
    QVERIFY2(order.size() == count, qPrintable(order.join(", ") + "; " + r.err));
    verifySlotsKept(r.out, 0.25);
    QVERIFY(spooled(rig.spool()).isEmpty());
}

void TstCtlMqtt::frozenBrokerKeepsSlots()
{
    Rig rig;
    QVERIFY2(rig.ready().isEmpty(), qPrintable(rig.ready()));
    Broker& broker = rig.broker;
    Subscriber& sub = rig.sub;

    const int count = 25;
    QProcess watch;
    startCtl(watch, watchArgs(broker, rig.spool(), count, "0.2"));
    QByteArray out;
    QVERIFY(printed(watch, out, 5));
    broker.freeze();
    const bool sampledWhileFrozen = printed(watch, out, 15);
    broker.thaw();
    QVERIFY(sampledWhileFrozen);
    const Run r = finish(watch, out);
    QCOMPARE(r.code, 0);
    verifySlotsKept(r.out, 0.2);
    const QStringList order = samplesInOrder(sub, count);
    QVERIFY2(order.size() == count, qPrintable(order.join(", ") + "; " + r.err));
}

void TstCtlMqtt::killedWatchSpoolSentFirst()
{
    Rig rig;
    QVERIFY2(rig.ready().isEmpty(), qPrintable(rig.ready()));
    Broker& broker = rig.broker;
    Subscriber& sub = rig.sub;
    broker.stop();
    const QString spool = rig.spool();

    QProcess first;
    startCtl(first, watchArgs(broker, spool, 1000, "0.1"));
    QByteArray out;
    QVERIFY(printed(first, out, 4));
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    first.waitForFinished();
    const QStringList left = spooled(spool);
    QVERIFY(left.size() >= 3);
    // A killed program leaves the terminal exclusive: the next watch gets a fresh one.
    rig.sim.reset();
    rig.sim = std::make_unique<SimProcess>(QStringList { "--com", "1", "--quiet" });
    QVERIFY2(rig.sim->started(), qPrintable(rig.sim->error()));

    QVERIFY2(broker.start(), qPrintable(broker.error()));
    const Run r = ctl(watchArgs(broker, spool, 2, "0.1"));
    QCOMPARE(r.code, 0);
    QVERIFY2(r.err.contains(QString::number(left.size()) + " samples left in " + spool), qPrintable(r.err));
    const QStringList order = samplesInOrder(sub, left.size() + 2);
    QVERIFY2(order.size() == left.size() + 2, qPrintable(order.join(", ") + "; " + r.err));
    const auto samples = samplesOf(sub);
    for (int i = 0; i < left.size(); ++i)
        QCOMPARE(samples[i], QJsonDocument::fromJson(left[i].toUtf8()).object());
    QVERIFY(spooled(spool).isEmpty());
}

void TstCtlMqtt::aCountedWatchDeliversBeforeItEnds()
{
    Rig rig;
    QVERIFY2(rig.ready().isEmpty(), qPrintable(rig.ready()));
    Broker& broker = rig.broker;
    // Away for 2 s of a 4 s watch: the attempt 1 s into the outage fails, the next would be
    // due when the watch ends.
    const int count = 16;
    QProcess watch;
    startCtl(watch, watchArgs(broker, rig.spool(), count, "0.25"));
    QByteArray out;
    QVERIFY(printed(watch, out, 4));
    broker.stop();
    QVERIFY(printed(watch, out, 4 + 8));
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    const Run r = finish(watch, out);
    QCOMPARE(r.code, 0);
    QVERIFY2(!r.err.contains("for the next watch"), qPrintable(r.err));
    QVERIFY(spooled(rig.spool()).isEmpty());
    const QStringList order = samplesInOrder(rig.sub, count, SampleTopic, 1000);
    QVERIFY2(order.size() == count, qPrintable(order.join(", ") + "; " + r.err));
}

void TstCtlMqtt::fullSpoolDropsTheOldest()
{
    Rig rig;
    QVERIFY2(rig.ready().isEmpty(), qPrintable(rig.ready()));
    Broker& broker = rig.broker;
    Subscriber& sub = rig.sub;
    broker.stop();

    QProcess watch;
    startCtl(watch,
        watchArgs(broker, rig.spool(), 1000, "0.05") << "--mqtt-spool-max"
                                                     << "5");
    QByteArray out;
    QVERIFY(printed(watch, out, 15));
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    QVERIFY(sub.waitFor(5, SampleTopic, 20000));
    watch.terminate();
    const Run r = finish(watch, out);
    QCOMPARE(r.code, 0);
    QVERIFY2(
        r.err.contains("the spool holds at most 5 samples: dropped the oldest 1 sample so far"), qPrintable(r.err));
    QVERIFY2(r.err.contains("dropped the oldest 10 samples so far"), qPrintable(r.err));

    // What was kept went out in order; what was dropped is the oldest, and the status says how many.
    // The offline status comes after the last sample the watch sent.
    QVERIFY(sub.waitFor(2, "vt58-test/status"));
    const QStringList order = inOrderOnce(samplesOf(sub));
    const auto taken = printedTimes(r.out);
    QVERIFY(order.size() >= 5);
    QVERIFY(QDateTime::fromString(order.front(), Qt::ISODateWithMs) > taken[9]);
    QCOMPARE(QDateTime::fromString(order.back(), Qt::ISODateWithMs), taken.back());
    const auto status = sub.messages("vt58-test/status");
    QVERIFY(!status.isEmpty());
    const QJsonObject online = QJsonDocument::fromJson(status.front().payload).object();
    QCOMPARE(online.value("status").toString(), QString("online"));
    QVERIFY(online.value("dropped").toInt() >= 10);
    QCOMPARE(online.value("dropped").toInt() + order.size(), taken.size());
}

void TstCtlMqtt::aSpoolIsForOneDestination()
{
    Rig rig;
    QVERIFY2(rig.ready().isEmpty(), qPrintable(rig.ready()));
    Broker& broker = rig.broker;
    broker.stop();
    // The end waits for the broker no longer than asked, then says what is left.
    const Run away = ctl(watchArgs(broker, rig.spool(), 2, "0.1") << "--mqtt-drain-timeout"
                                                                  << "0.5");
    QCOMPARE(away.code, 0);
    QVERIFY2(away.err.contains("2 samples wait in " + rig.spool() + " for the next watch"), qPrintable(away.err));
    QVERIFY2(away.ms < 5000, qPrintable(QString::number(away.ms)));
    QCOMPARE(spooled(rig.spool()).size(), 2);
    QFile f(rig.spool());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray kept = f.readAll();
    QVERIFY2(broker.start(), qPrintable(broker.error()));

    // Another prefix on the same broker: refused before a sample is taken, the spool as it was.
    QStringList other = watchArgs(broker, rig.spool(), 2, "0.1");
    other[other.indexOf("vt58-test")] = "vt58-other";
    const Run r = ctl(other);
    QCOMPARE(r.code, 2);
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(
        r.err.contains("holds samples for " + broker.url() + " vt58-test, not for " + broker.url() + " vt58-other"),
        qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    f.seek(0);
    QCOMPARE(f.readAll(), kept);
    QVERIFY(rig.sub.messages("vt58-other/14972/sample").isEmpty());
}

void TstCtlMqtt::aFileThatIsNotASpoolIsRefused()
{
    Rig rig;
    QVERIFY2(rig.ready().isEmpty(), qPrintable(rig.ready()));
    const QString log = rig.file("watch.csv");
    QCOMPARE(ctl({ "watch", "--port", "COM1", "--interval", "0.1", "--count", "3", "--csv", log }).code, 0);
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    const Run r = ctl(watchArgs(rig.broker, log, 2, "0.1"));
    QCOMPARE(r.code, 2);
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.contains(log + " is a watch log (CSV): --mqtt-spool takes a spool of vt58ctl's"), qPrintable(r.err));
    f.seek(0);
    QCOMPARE(f.readAll(), before);
}

void TstCtlMqtt::tls_data()
{
    // The CA, certificate and key given ("@ca", "@cert", "@key": the right ones of the test's
    // broker), the exit status and what the one error line says.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QStringList right = { "@ca", "@cert", "@key" };
    QTest::newRow("the test's CA and a client certificate") << right << 0 << "";
    QTest::newRow("a CA that did not sign the broker's certificate")
        << QStringList { "@other-ca", "@cert", "@key" } << 2 << "is not signed by the CA of --mqtt-ca @other-ca";
    QTest::newRow("a client certificate of another CA") << QStringList { "@ca", "@stranger.crt", "@stranger.key" } << 7
                                                        << "rejected the client certificate @stranger.crt";
    QTest::newRow("no client certificate") << QStringList { "@ca", "", "" } << 7 << "asks for a client certificate";
    QTest::newRow("a CA file of garbage")
        << QStringList { "@garbage", "@cert", "@key" } << 2 << "--mqtt-ca: @garbage holds no certificate in PEM form";
    QTest::newRow("an encrypted key") << QStringList { "@ca", "@cert", "@encrypted" } << 2
                                      << "--mqtt-key: @encrypted is encrypted";
    QTest::newRow("the key of another certificate") << QStringList { "@ca", "@cert", "@stranger.key" } << 2
                                                    << "--mqtt-key: @stranger.key is not the key of the certificate";
}

void TstCtlMqtt::tls()
{
    QFETCH(QStringList, files);
    QFETCH(int, code);
    QFETCH(QString, message);
    Rig rig(Broker::Setup { {}, true });
    QVERIFY2(rig.ready().isEmpty(), qPrintable(rig.ready()));
    Broker& broker = rig.broker;
    Subscriber& sub = rig.sub;
    const QString garbage = rig.file("garbage.crt");
    QFile g(garbage);
    QVERIFY(g.open(QIODevice::WriteOnly) && g.write("not a certificate\n") > 0);
    g.close();
    const QMap<QString, QString> named = { { "@ca", broker.caFile() }, { "@cert", broker.clientCert() },
        { "@key", broker.clientKey() }, { "@other-ca", broker.otherCaFile() },
        { "@stranger.crt", broker.strangerCert() }, { "@stranger.key", broker.strangerKey() },
        { "@encrypted", broker.encryptedKey() }, { "@garbage", garbage } };
    for (auto it = named.begin(); it != named.end(); ++it) {
        files.replaceInStrings(it.key(), it.value());
        message.replace(it.key(), it.value());
    }
    QStringList args = watchArgs(broker, rig.spool(), 3, "0.1") << "--mqtt-ca" << files[0];
    if (!files[1].isEmpty())
        args << "--mqtt-cert" << files[1] << "--mqtt-key" << files[2];
    const Run r = ctl(args);
    QVERIFY2(r.code == code, qPrintable(QString::number(r.code) + ": " + r.err));
    if (code == 0) {
        const QStringList order = samplesInOrder(sub, 3);
        QVERIFY2(order.size() == 3, qPrintable(order.join(", ") + "; " + r.err));
        QVERIFY(spooled(rig.spool()).isEmpty());
        return;
    }
    // Named in one line, before a sample is taken.
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    QVERIFY(spooled(rig.spool()).isEmpty());
    QVERIFY(sub.messages("vt58-test/14972/sample").isEmpty());
}

// A TLS failure while the watch runs is tried again as any other, and said once.
void TstCtlMqtt::tlsFailureTriedAgain()
{
    Rig rig(Broker::Setup { {}, true });
    QVERIFY2(rig.ready().isEmpty(), qPrintable(rig.ready()));
    Broker& broker = rig.broker;
    const int count = 40;
    QProcess watch;
    startCtl(watch,
        watchArgs(broker, rig.spool(), count, "0.25") << "--mqtt-ca" << broker.caFile() << "--mqtt-cert"
                                                      << broker.clientCert() << "--mqtt-key" << broker.clientKey());
    QByteArray out;
    QVERIFY(printed(watch, out, 4));
    rig.sub.pause();
    broker.stop();
    {
        // Two attempts at least (1 s, then 2 s later) meet it.
        NotABroker impostor(broker.port());
        QVERIFY(impostor.listening());
        QDeadlineTimer deadline(15000);
        while (impostor.connections() < 2 && !deadline.hasExpired())
            QThread::msleep(20);
        QVERIFY(impostor.connections() >= 2);
    }
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    QVERIFY(rig.sub.resume());
    const Run r = finish(watch, out);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err.count("TLS with " + broker.url() + " failed"), 1);
    const QStringList order = samplesInOrder(rig.sub, count);
    QVERIFY2(order.size() == count, qPrintable(order.join(", ") + "; " + r.err));
    QVERIFY(spooled(rig.spool()).isEmpty());
}

void TstCtlMqtt::login_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("code");
    QTest::newRow("the right password from a file only the user may read") << "file" << 0;
    QTest::newRow("a wrong password from the environment") << "wrong" << 7;
    QTest::newRow("no login") << "none" << 7;
}

void TstCtlMqtt::login()
{
    QFETCH(QString, how);
    QFETCH(int, code);
    Rig rig(Broker::Setup { { "line3:s3cret-line3" }, false });
    QVERIFY2(rig.ready().isEmpty(), qPrintable(rig.ready()));
    Broker& broker = rig.broker;
    Subscriber& sub = rig.sub;

    QStringList args = watchArgs(broker, rig.spool(), 3, "0.1");
    QString password;
    if (how == "file") {
        QFile f(rig.file("password"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("s3cret-line3\n");
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        args << "--mqtt-user"
             << "line3"
             << "--mqtt-password-file" << f.fileName();
    } else if (how == "wrong") {
        args << "--mqtt-user"
             << "line3";
        password = "not-the-password";
    }
    const Run r = ctl(args, password);
    QCOMPARE(r.code, code);
    QVERIFY(!r.err.contains("s3cret") && !r.err.contains("not-the-password"));
    if (code == 0) {
        QVERIFY2(sub.waitFor(3), qPrintable(r.err));
    } else {
        QVERIFY2(r.err.contains("refused the login: Connection Refused: not authorised"), qPrintable(r.err));
        // The refusal alone: no "cannot reach" beside it.
        QVERIFY2(r.err.count('\n') == 1, qPrintable(r.err));
        QVERIFY2(r.out.isEmpty(), "no sample before the login");
    }
}

void TstCtlMqtt::badInputRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    const QStringList url = { "--mqtt", "mqtt://127.0.0.1" };
    QTest::newRow("unknown scheme") << QStringList { "--mqtt", "http://127.0.0.1" } << "--mqtt takes mqtt://";
    QTest::newRow("port out of range") << QStringList { "--mqtt", "mqtt://127.0.0.1:65536" } << "from 1 to 65535";
    QTest::newRow("port 0") << QStringList { "--mqtt", "mqtt://127.0.0.1:0" } << "from 1 to 65535";
    QTest::newRow("a password in the address")
        << QStringList { "--mqtt", "mqtt://u:hunter2@127.0.0.1" } << "no user or password in the address";
    QTest::newRow("topic with +") << url + QStringList { "--mqtt-topic", "plant/+/x" } << "no '+' or '#'";
    QTest::newRow("topic with #") << url + QStringList { "--mqtt-topic", "plant/#" } << "no '+' or '#'";
    QTest::newRow("unreadable CA file") << QStringList { "--mqtt", "mqtts://127.0.0.1", "--mqtt-ca",
        "/nonexistent/ca.crt" } << "--mqtt-ca: cannot read /nonexistent/ca.crt";
    QTest::newRow("a CA for a plain connection") << url + QStringList { "--mqtt-ca", "/etc/hostname" } << "is for TLS";
    QTest::newRow("a certificate without its key")
        << QStringList { "--mqtt", "mqtts://127.0.0.1", "--mqtt-cert", "/etc/hostname" } << "go together";
    QTest::newRow("a password on the command line")
        << url + QStringList { "--mqtt-password", "hunter2" } << "--mqtt-password is refused";
    QTest::newRow("a password file that others may read")
        << url + QStringList { "--mqtt-user", "line3", "--mqtt-password-file", "@readable" } << "may be read by others";
    QTest::newRow("a spool bound of 0") << url + QStringList { "--mqtt-spool-max", "0" } << "--mqtt-spool-max takes";
    QTest::newRow("mqtt on a read") << QStringList { "read", "--mqtt", "mqtt://127.0.0.1" }
                                    << "--mqtt does not go with read";
}

void TstCtlMqtt::badInputRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    Site site;
    QFile readable(site.file("password"));
    QVERIFY(readable.open(QIODevice::WriteOnly));
    readable.write("hunter2\n");
    readable.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    args.replaceInStrings("@readable", readable.fileName());
    if (args.front().startsWith("--"))
        args.prepend("watch");
    // No simulator: a port that would open would make exit 3, and a spool would be made.
    args << "--port"
         << "COM1"
         << "--mqtt-spool" << site.file("spool.jsonl");
    const Run r = ctl(args);
    QCOMPARE(r.code, 2);
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(!r.err.contains("hunter2"));
    QVERIFY(!QFile::exists(site.file("spool.jsonl")));
}

QTEST_GUILESS_MAIN(TstCtlMqtt)
#include "tst_ctl_mqtt.moc"
