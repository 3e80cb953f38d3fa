// vt58ctl watch publishing to a real Mosquitto broker on 127.0.0.1: every sample once and in
// order, through a broker's outage, a frozen broker and a killed watch; TLS and logins; and
// the options it refuses before it opens anything.

#include "Broker.h"
#include "Pty.h"
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <memory>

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
    QProcess p;
    startCtl(p, args, password);
    return finish(p);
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

} // namespace

class TstCtlMqtt : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(!qEnvironmentVariable("VT58_CTL").isEmpty()); }

    void everySampleOnceInOrder();
    void brokerStoppedAndBack();
    void frozenBrokerKeepsSlots();
    void killedWatchSpoolSentFirst();
    void fullSpoolDropsTheOldest();
    void tls_data();
    void tls();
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

    const QString spool = rig.file("vt58ctl/spool-COM1.jsonl");
    QVERIFY(QFile::exists(spool));
    QCOMPARE(QFile(spool).size(), 0);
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
    // The outage itself: ten seconds of samples with no broker.
    QTest::qWait(10000);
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

void TstCtlMqtt::tls_data()
{
    QTest::addColumn<bool>("rightCa");
    QTest::newRow("the test's CA and a client certificate") << true;
    QTest::newRow("a CA that did not sign the broker's certificate") << false;
}

void TstCtlMqtt::tls()
{
    QFETCH(bool, rightCa);
    Rig rig(Broker::Setup { {}, true });
    QVERIFY2(rig.ready().isEmpty(), qPrintable(rig.ready()));
    Broker& broker = rig.broker;
    Subscriber& sub = rig.sub;
    const QString spool = rig.spool();
    const Run r = ctl(watchArgs(broker, spool, 3, "0.1")
        << "--mqtt-ca" << (rightCa ? broker.caFile() : broker.otherCaFile()) << "--mqtt-cert" << broker.clientCert()
        << "--mqtt-key" << broker.clientKey());
    QCOMPARE(r.code, 0);
    if (rightCa) {
        const QStringList order = samplesInOrder(sub, 3);
        QVERIFY2(order.size() == 3, qPrintable(order.join(", ") + "; " + r.err));
        QVERIFY(spooled(spool).isEmpty());
    } else {
        QVERIFY2(r.err.contains("certificate verify failed"), qPrintable(r.err));
        QCOMPARE(spooled(spool).size(), 3);
        QVERIFY(sub.messages().isEmpty());
    }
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
        // The refusal alone: the disconnect that follows it is no failure to reach the broker.
        QVERIFY2(!r.err.contains("cannot reach"), qPrintable(r.err));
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
