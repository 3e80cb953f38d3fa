/*
 * Polls the addresses of a plan in rounds and hands one record::Sample per read to a sink, timed
 * by the tick clock of the bus. run() drives it: take() reads one module, and waitUntil() sleeps
 * until the next slot. When a read reports a failed port, lose() closes it and sets the time of
 * the next try; reopen() is called both before a read and during the wait. They share m_lost:
 * while it is set, take() returns before any exchange, with a sample that carries the stored
 * failure. open() has to come before run(), which opens only a port that was lost.
 */
#include "master/Watch.h"

#include <algorithm>
#include <utility>

namespace vt58::master {

using device::FieldId;

Watch::Watch(Bus& bus, const Target& target, Plan plan, Pause pause, Now now)
    : m_bus(bus)
    , m_session(bus, target)
    , m_plan(std::move(plan))
    , m_pause(std::move(pause))
    , m_now(std::move(now))
{
}

std::optional<Failure> Watch::open()
{
    auto failure = m_session.open();
    m_reopenDelay.setNetwork(m_session.isNetworkLine());
    return failure;
}

std::int32_t Watch::elapsed() const
{
    // The tick counter wraps; the difference of two readings does not.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(m_bus.clock.GetTickCount()) - static_cast<std::uint32_t>(m_start));
}

bool Watch::stopped() const
{
    return m_bus.stop && m_bus.stop->load();
}

std::optional<Failure> Watch::run(const Sink& sink)
{
    m_start = m_bus.clock.GetTickCount();
    // Slots are ticks since m_start. With an interval of 1000, a round that ends at 300 is
    // followed by one at 1000; if that one ends at 2300, the next starts at 2300 and the slot
    // after it is 3300.
    std::int32_t due = 0;
    for (long round = 0; m_plan.rounds == 0 || round < m_plan.rounds; ++round) {
        for (int address : m_plan.addresses) {
            if (stopped())
                return std::nullopt;
            if (m_lost && elapsed() >= m_nextReopen)
                reopen();
            const auto sample = take(address);
            if (!sample)
                return std::nullopt;
            ++m_samples;
            if (sample->answered())
                ++m_answered;
            if (auto failure = sink(*sample))
                return failure;
        }
        if (m_plan.rounds != 0 && round + 1 >= m_plan.rounds)
            break;
        // A round that ran past its slot is followed at once by the next, and the slots count
        // on from there: never a burst of rounds that catch up.
        due = std::max(due + m_plan.intervalMs, elapsed());
        if (!waitUntil(due))
            return std::nullopt;
    }
    return std::nullopt;
}

bool Watch::waitUntil(std::int32_t due)
{
    for (;;) {
        if (stopped())
            return false;
        const std::int32_t now = elapsed();
        if (now >= due)
            return true;
        // reopen() takes time and either clears m_lost or moves m_nextReopen, so the clock is read
        // afresh before the rest of the wait is worked out.
        if (m_lost && now >= m_nextReopen) {
            reopen();
            continue;
        }
        // With due at 5000 and the next try at 3000, the pause ends at 3000 and the loop tries the
        // port before it waits for the rest.
        const std::int32_t until = m_lost ? std::min(due, m_nextReopen) : due;
        if (!m_pause(until - now))
            return false;
    }
}

void Watch::lose(const Failure& why)
{
    m_session.link().close();
    m_lost = Failure { why.exitCode, why.message, lostStatus() };
    m_nextReopen = elapsed() + m_reopenDelay.next();
    // What answers after the port comes back may be another module: its ID is read again.
    m_ids.clear();
}

void Watch::reopen()
{
    if (auto failure = m_session.open()) {
        lose(*failure);
        return;
    }
    m_lost.reset();
    m_reopenDelay.reset();
}

const char* Watch::lostStatus() const
{
    return m_session.isNetworkLine() ? record::status::ConnectionLost : record::status::PortLost;
}

std::optional<record::Sample> Watch::take(int address)
{
    const record::WallTime wall = m_now();
    record::Sample s;
    s.timeMs = wall.ms;
    s.utcOffsetMinutes = wall.utcOffsetMinutes;
    s.port = m_session.portName();
    s.address = address;
    const auto known = m_ids.find(address);
    if (known != m_ids.end())
        s.id = known->second.id;
    if (m_lost) {
        s.status = lostStatus();
        s.error = m_lost->message;
        return s;
    }
    const Field* ch1 = &device::field(FieldId::ch1Temp);
    const Field* ch2 = &device::field(FieldId::ch2Temp);
    const Field* mod = &device::field(FieldId::moduleTemp);
    const Field* idField = &device::field(FieldId::id);
    std::vector<const Field*> fields = { ch1, ch2, mod };
    const bool readId
        = known == m_ids.end() || known->second.recheck || elapsed() - known->second.readAt >= IdRecheckMs;
    if (readId)
        fields.push_back(idField);
    m_session.moveTo(address, m_session.link().line());
    Values values;
    int responseMs = 0;
    // Taken before the exchange, so that an ID's age never comes out shorter than it is.
    const std::int32_t readAt = elapsed();
    if (const auto failure = m_session.read(fields, values, &responseMs)) {
        if (failure->exitCode == exitcode::Interrupted)
            return std::nullopt;
        // Whatever answers next at the address may be another module.
        if (known != m_ids.end())
            known->second.recheck = true;
        // lose() empties m_ids, which leaves known dangling, so the recheck mark above has to be
        // set first and known is not used after this.
        if (failure->exitCode == exitcode::PortFailed) {
            lose(*failure);
            s.status = lostStatus();
        } else {
            s.status = failure->brief;
        }
        s.error = failure->message;
        return s;
    }
    // The cast restores the sign: 0xFF38 becomes -200, which is -20.0 °C.
    const auto reading
        = [&](const Field* f) { return record::Reading::fromRaw(static_cast<std::int16_t>(values.at(f))); };
    s.ch1 = reading(ch1);
    s.ch2 = reading(ch2);
    s.module = reading(mod);
    if (readId) {
        const std::uint32_t id = values.at(idField);
        // s.id still holds the ID from before this read. After a lost port the map is empty, so a
        // module swapped meanwhile is taken in without a call.
        if (s.id && *s.id != id && m_newModule)
            m_newModule(address, *s.id, id);
        s.id = id;
        m_ids[address] = { id, readAt, false };
    }
    s.status = record::status::Ok;
    s.responseMs = responseMs;
    return s;
}

} // namespace vt58::master
