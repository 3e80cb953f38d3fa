// vt58-trend's polling on the fake clock with the simulator's module behind COM1: samples on
// the interval's slots, a late round followed at once, a lost port as a sample per slot and
// reopened each second, several modules in turn.

#include "CtlRig.h"

#include "Poller.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <random>

using namespace vt58;
using namespace vt58::test;
using codec::Bytes;

namespace {
struct Polled {
    std::vector<record::Sample> samples;
    std::vector<trend::LineEvent> events;
};

// Polls until `count` samples are in.
Polled poll(Rig& r, std::vector<int> addresses, int intervalMs, std::size_t count, int timeoutMs = 0, int retries = 0,
    const std::string& port = "COM1", comm::PortMap* map = nullptr)
{
    master::Bus bus(r.sio, r.clock);
    bus.map = map;
    // Set at the last sample wanted, as the window's stop sets it.
    std::atomic<bool> stop { false };
    bus.stop = &stop;
    trend::PollPlan plan;
    plan.target.port = port;
    plan.target.retries = retries;
    plan.target.timeoutMs = timeoutMs;
    plan.addresses = std::move(addresses);
    plan.intervalMs = intervalMs;
    Polled out;
    trend::Poller::Hooks hooks;
    hooks.now = [&] { return record::WallTime { r.clock.now(), 0 }; };
    hooks.pause = [&](int ms) {
        r.clock.advance(ms);
        return !stop;
    };
    hooks.sample = [&](const record::Sample& s) {
        out.samples.push_back(s);
        stop = out.samples.size() >= count;
    };
    hooks.note = [&](trend::LineEvent e, const trend::LineNote&) { out.events.push_back(e); };
    trend::Poller(bus, plan, hooks).run();
    return out;
}

QString statuses(const Polled& p)
{
    QStringList l;
    for (const auto& s : p.samples)
        l << QString("%1@%2 %3").arg(s.address).arg(s.timeMs).arg(QString::fromStdString(s.status));
    return l.join(", ");
}
} // namespace

class TstTrendPoller : public QObject {
    Q_OBJECT
private slots:
    void samplesOnTheSlotsWithValuesAndId();
    void aLateRoundIsFollowedAtOnce();
    void aLostPortIsASamplePerSlotAndReopenedEachSecond();
    void modulesInTurnWithinEachSlot();
    void aLostNetworkLineIsConnectionLostAndTriedAgainAfterGrowingWaits();
    void lateRepliesNeverPassForAnotherRequests();
};

void TstTrendPoller::aLostNetworkLineIsConnectionLostAndTriedAgainAfterGrowingWaits()
{
    QTemporaryDir dir;
    comm::PortMap map = comm::PortMap::fromDirectory(dir.path().toStdString());
    Rig r;
    // A URL goes to the number a --port PATH or URL is bound to.
    const int line = comm::PortMap::LastPort;
    int reads = 0;
    std::vector<std::int64_t> opensWhileAway;
    r.sio.port(line).onWrite = [&](const Bytes& f) {
        if (f[1] == 0x03 && f[3] != 0x21 && ++reads == 3) {
            // The server goes away during the second sample, and is back 12 s later.
            FakePort& port = r.sio.port(line);
            port.hungUp = true;
            port.exists = false;
            r.clock.after(12000, [&port] {
                port.exists = true;
                port.hungUp = port.lostSeen = false;
            });
            return;
        }
        if (auto reply = r.handler.handle(f))
            r.clock.after(std::int64_t(reply->size()) + 1, [&r, line, b = *reply] { r.sio.port(line).feed(b); });
    };
    const Polled p = poll(r, { 1 }, 1000, 16, 0, 0, "tcp://127.0.0.1:4001", &map);
    const QString s = statuses(p);
    QVERIFY2(s.startsWith("1@0 ok, 1@1000 connection lost, 1@2000 connection lost"), qPrintable(s));
    QVERIFY2(s.endsWith("ok"), qPrintable(s));
    QVERIFY2(!s.contains("port lost"), qPrintable(s));
    // Tried 0.5, 1.5, 3.5, 7.5 and 12.5 s after the loss (0.5 s, doubling to at most 5 s): the
    // fifth try finds it back, where a try every second would have made twelve.
    QCOMPARE(r.sio.callsOf("sio_open").size(), std::size_t(1 + 5));
    const auto back
        = std::find_if(p.samples.begin() + 1, p.samples.end(), [](const auto& x) { return x.status == "ok"; });
    QVERIFY(back != p.samples.end());
    QVERIFY2(back->timeMs >= 1000 + 12500 && back->timeMs < 1000 + 12500 + 1000, qPrintable(s));
}

void TstTrendPoller::samplesOnTheSlotsWithValuesAndId()
{
    Rig r;
    r.bank.channel[1] = sim::RegisterBank::OpenCircuit;
    const Polled p = poll(r, { 1 }, 2000, 3);
    QCOMPARE(statuses(p), QString("1@0 ok, 1@2000 ok, 1@4000 ok"));
    const record::Sample& s = p.samples[0];
    QCOMPARE(s.id, std::optional<std::uint32_t>(14972));
    QCOMPARE(s.ch1, record::Reading::fromRaw(253));
    QVERIFY(s.ch2.open);
    QCOMPARE(s.module, record::Reading::fromRaw(310));
    QVERIFY(s.responseMs && *s.responseMs > 0);
    QCOMPARE(p.events, (std::vector<trend::LineEvent> { trend::LineEvent::Opened }));
}

void TstTrendPoller::aLateRoundIsFollowedAtOnce()
{
    Rig r;
    r.turnaroundMs = 1500; // each round takes replies of 1.5 s, past a 1 s slot
    std::vector<std::int64_t> repliedAt;
    r.respond = [&](const Bytes& f) -> std::optional<Bytes> {
        auto reply = r.handler.handle(f);
        r.clock.after(r.turnaroundMs + std::int64_t(reply->size()) + 1, [&] { repliedAt.push_back(r.clock.now()); });
        return reply;
    };
    const Polled p = poll(r, { 1 }, 1000, 4, 2000);
    QCOMPARE(statuses(p).count(" ok"), 4);
    // Each round starts when the one before has its last reply: no wait for a later slot, no burst.
    for (std::size_t k = 1; k < p.samples.size(); ++k) {
        const auto last = std::upper_bound(repliedAt.begin(), repliedAt.end(), p.samples[k].timeMs);
        QVERIFY(last != repliedAt.begin());
        const std::int64_t wait = p.samples[k].timeMs - *(last - 1);
        QVERIFY2(wait >= 0 && wait < 20, qPrintable(statuses(p)));
    }
}

void TstTrendPoller::aLostPortIsASamplePerSlotAndReopenedEachSecond()
{
    Rig r;
    int reads = 0;
    r.respond = [&](const Bytes& f) -> std::optional<Bytes> {
        if (f[1] == 0x03 && f[3] != 0x21 && ++reads == 3) {
            // Unplugged during the second sample; back after 4.5 s.
            FakePort& port = r.sio.port(1);
            port.hungUp = true;
            port.exists = false;
            r.clock.after(4500, [&port] {
                port.exists = true;
                port.hungUp = port.lostSeen = false;
            });
            return std::nullopt;
        }
        return r.handler.handle(f);
    };
    const Polled p = poll(r, { 1 }, 2000, 6);
    const QString s = statuses(p);
    QVERIFY2(s.startsWith("1@0 ok, 1@2000 port lost, 1@4000 port lost"), qPrintable(s));
    QVERIFY2(s.endsWith("ok"), qPrintable(s));
    QCOMPARE(p.events,
        (std::vector<trend::LineEvent> { trend::LineEvent::Opened, trend::LineEvent::Lost, trend::LineEvent::Back }));
    // Reopened once a second while gone, not once a slot.
    QVERIFY2(r.sio.callsOf("sio_open").size() >= 4, qPrintable(QString::number(r.sio.callsOf("sio_open").size())));
    // The ID is read again after the port is back.
    QVERIFY(p.samples.back().id == std::optional<std::uint32_t>(14972));
}

void TstTrendPoller::modulesInTurnWithinEachSlot()
{
    Rig r;
    const Polled p = poll(r, { 1, 2 }, 1000, 4);
    QCOMPARE(statuses(p),
        QString("1@0 ok, 2@%1 no answer, 1@1000 ok, 2@%2 no answer").arg(p.samples[1].timeMs).arg(p.samples[3].timeMs));
    QVERIFY(p.samples[1].timeMs > 0 && p.samples[1].timeMs < 1000);
    QVERIFY(!p.samples[1].id);
    QCOMPARE(p.samples[1].error.find("no answer") != std::string::npos, true);
}

void TstTrendPoller::lateRepliesNeverPassForAnotherRequests()
{
    // The ID and the module temperature are both one register: a late reply to the one must not
    // be taken for the other. Replies come in order, some later than the timeout: first the ID's
    // twice, whose retry's reply came during the module temperature's read; then at random.
    int answered = 0;
    for (unsigned seed = 0; seed <= 200; ++seed) {
        Rig r;
        r.bank.hardwareId = 4444;
        std::mt19937 random(seed);
        std::discrete_distribution<int> kind({ 60, 32, 8 });
        for (int i = 0; i < 200; ++i) {
            const int k = kind(random);
            r.delays.push_back(
                k == 0 ? 0 : std::uniform_int_distribution<int>(k == 1 ? 150 : 750, k == 1 ? 750 : 1600)(random));
        }
        if (seed == 0)
            r.delays = { 600, 500 };
        const Polled p = poll(r, { 1 }, 1000, 12, 0, 2);
        const QString why = QString::number(seed) + ": " + statuses(p);
        for (const record::Sample& s : p.samples) {
            if (!s.answered())
                continue;
            ++answered;
            QVERIFY2(s.id == std::optional<std::uint32_t>(4444), qPrintable(why));
            QVERIFY2(s.ch1 == record::Reading::fromRaw(253) && s.ch2 == record::Reading::fromRaw(265)
                    && s.module == record::Reading::fromRaw(310),
                qPrintable(why));
        }
    }
    QVERIFY(answered > 300);
}

QTEST_APPLESS_MAIN(TstTrendPoller)
#include "tst_trend_poller.moc"
