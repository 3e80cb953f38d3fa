/*
 * Polls every planned address in turn, round after round, and hands each sample on, also while the
 * port is lost, when it carries a status and a reason instead of readings. run() keeps the
 * schedule, tryOpen() opens the session and announces the change, and poll() fills one sample and
 * detects a loss. Between rounds run() tries a lost port again once its delay has passed. The open
 * flag, the lost reason and the reopen delay are the state these three share.
 */
#include "Poller.h"

#include "comm/NetworkSerial.h"
#include "device/Registers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace vt58::trend {

using device::FieldId;

// The session takes its target from m_plan because the parameter has been moved from by then, so
// m_plan has to be declared before m_session. m_ids has one slot per address, in the plan's order.
Poller::Poller(master::Bus& bus, PollPlan plan, Hooks hooks)
    : m_bus(bus)
    , m_plan(std::move(plan))
    , m_hooks(std::move(hooks))
    , m_session(bus, m_plan.target)
    , m_ids(m_plan.addresses.size())
{
}

bool Poller::stopping() const
{
    return m_bus.stop && m_bus.stop->load();
}

std::vector<diag::PortHolder> Poller::holders()
{
    std::string device = m_plan.target.port.value_or("");
    if (const auto n = comm::PortMap::parsePortName(device); n && m_bus.map)
        device = m_bus.map->devicePath(*n).value_or("");
    // Links are resolved first, so that holders are looked up under the device's real path. A port
    // without a mapping or an existing path gives an empty list. The buffer from realpath() is
    // ours to free.
    char* real = device.empty() ? nullptr : ::realpath(device.c_str(), nullptr);
    if (!real)
        return {};
    auto found = diag::portHolders(m_hooks.dirs, real);
    std::free(real);
    return found;
}

LineNote Poller::noteOf(std::string text) const
{
    LineNote note;
    note.text = std::move(text);
    note.port = m_session.portName();
    note.networkLine = m_session.isNetworkLine();
    return note;
}

const char* Poller::lostStatus() const
{
    return m_session.isNetworkLine() ? record::status::ConnectionLost : record::status::PortLost;
}

LineNote Poller::failureNote(const std::string& message)
{
    LineNote note = noteOf(message);
    note.holders = holders();
    // Holders "a" with PID 7 and "b" with PID 9 add "; held by a (PID 7, ...), b (PID 9, ...)";
    // comparing addresses finds the first one. A holder with PID 0 has no process to name and is
    // given as "its" and how.
    for (const auto& h : note.holders)
        note.text += (&h == &note.holders.front() ? "; held by " : ", ")
            + (h.pid == 0 ? "its " + h.how
                          : (h.command.empty() ? std::string("a process") : h.command) + " (PID "
                        + std::to_string(h.pid) + ", " + h.how + ")");
    // The serial layer of the machine names the cause (a COM name is its number in the map, a
    // path the map's last number, as the session binds them).
    const std::string& port = m_plan.target.port.value_or("");
    const auto n = comm::PortMap::parsePortName(port);
    const auto* net = dynamic_cast<const comm::NetworkSerial*>(&m_bus.sio);
    // The device's open failure is kept by the local layer, so a network serial is looked through
    // to the one it wraps.
    if (const auto* termios = dynamic_cast<const comm::TermiosSerial*>(net ? &net->local() : &m_bus.sio)) {
        const auto failure = termios->openFailure(n.value_or(comm::PortMap::LastPort));
        note.cause = failure.cause;
        note.error = failure.error;
    }
    // What the session refuses before the serial layer is asked.
    using Cause = comm::TermiosSerial::Cause;
    if (note.cause == Cause::None && m_bus.map) {
        const auto path = n ? m_bus.map->devicePath(*n) : std::optional<std::string>(port);
        if (!path)
            note.cause = Cause::NotMapped;
        else if (m_bus.map->isConsole(*path))
            note.cause = Cause::Console;
    }
    if (net && note.networkLine) {
        const auto failure = net->connectFailure(m_session.portNumber());
        note.network = failure.cause;
        note.host = failure.host;
        note.timeoutMs = failure.timeoutMs;
    }
    return note;
}

bool Poller::tryOpen()
{
    const auto f = m_session.open();
    m_reopenDelay.setNetwork(m_session.isNetworkLine());
    if (f) {
        m_reopenMs = m_reopenDelay.next();
        // One note per outage: retries that fail after it stay silent until an open succeeds and
        // clears the flag.
        if (!m_lostNoted) {
            const LineNote note = failureNote(f->message);
            m_lostReason = note.text;
            m_hooks.note(m_everOpen ? LineEvent::Lost : LineEvent::CannotOpen, note);
            m_lostNoted = true;
        }
        return false;
    }
    m_open = true;
    m_lostNoted = false;
    m_reopenDelay.reset();
    // The IDs are forgotten on every successful open, so each module is asked again on the new
    // connection.
    std::fill(m_ids.begin(), m_ids.end(), std::nullopt);
    m_hooks.note(m_everOpen ? LineEvent::Back : LineEvent::Opened,
        noteOf(m_session.portName() + ", " + m_session.describeLine()));
    m_everOpen = true;
    return true;
}

// False only when the read was interrupted, and then the sample is not to be used. Any other
// failure returns true with its status and error in the sample.
bool Poller::poll(int address, record::Sample& s)
{
    const record::WallTime now = m_hooks.now();
    s = record::Sample();
    s.timeMs = now.ms;
    s.utcOffsetMinutes = now.utcOffsetMinutes;
    s.port = m_session.portName();
    s.address = address;
    const auto k = static_cast<std::size_t>(
        std::find(m_plan.addresses.begin(), m_plan.addresses.end(), address) - m_plan.addresses.begin());
    if (!m_open) {
        s.status = lostStatus();
        s.error = m_lostReason;
        return true;
    }
    m_session.moveTo(address, m_plan.target.line);
    auto failed = [&](const master::Failure& f) {
        if (f.exitCode == master::exitcode::Interrupted)
            return false;
        s.status = f.brief;
        s.error = f.message;
        // Only a failed port closes the link; after other failures the line stays open and the
        // next address is polled. Marking the loss as noted here keeps the failed retries in
        // tryOpen() from announcing it again.
        if (f.exitCode == master::exitcode::PortFailed) {
            m_session.link().close();
            m_open = false;
            s.status = lostStatus();
            m_reopenMs = m_reopenDelay.next();
            m_justLost = true;
            m_lostReason = f.message;
            m_hooks.note(LineEvent::Lost, noteOf(f.message));
            m_lostNoted = true;
        }
        return true;
    };
    master::Values values;
    // Once read, an ID is kept until the port is reopened. After an exception reply the slot stays
    // empty, so the ID is asked for again next round.
    if (!m_ids[k]) {
        const auto* idField = &device::field(FieldId::id);
        if (const auto f = m_session.read({ idField }, values)) {
            // A module that refuses the ID register still has temperatures to give.
            if (f->exitCode != master::exitcode::Exception)
                return failed(*f);
        } else {
            m_ids[k] = values[idField];
        }
    }
    s.id = m_ids[k];
    const master::Field* fields[]
        = { &device::field(FieldId::ch1Temp), &device::field(FieldId::ch2Temp), &device::field(FieldId::moduleTemp) };
    int responseMs = 0;
    if (const auto f = m_session.read({ fields[0], fields[1], fields[2] }, values, &responseMs))
        return failed(*f);
    record::Reading* readings[] = { &s.ch1, &s.ch2, &s.module };
    // The register word is taken as signed: 0xFFF6 becomes -10. Fields and readings must stay in
    // the same order.
    for (int c = 0; c < 3; ++c)
        *readings[c] = record::Reading::fromRaw(static_cast<std::int16_t>(values[fields[c]]));
    s.responseMs = responseMs;
    return true;
}

void Poller::run()
{
    const std::int32_t start = m_bus.clock.GetTickCount();
    // Subtracting unsigned keeps the difference right when the tick count turns negative: from
    // 2147483640 to -2147483640 is 16 ms.
    auto elapsed = [&] {
        return static_cast<std::int64_t>(
            static_cast<std::uint32_t>(m_bus.clock.GetTickCount()) - static_cast<std::uint32_t>(start));
    };
    const double interval = std::max(1, m_plan.intervalMs);
    std::int64_t slot = 0;
    std::int64_t lastTry = 0;
    record::Sample s;
    tryOpen();
    for (;;) {
        for (int address : m_plan.addresses) {
            if (!poll(address, s) || stopping())
                return;
            m_hooks.sample(s);
        }
        // The first wait after a loss counts from the loss.
        if (m_justLost) {
            lastTry = elapsed();
            m_justLost = false;
        }
        // Slots keep to the interval from the start. A round that ran past the next slot is
        // followed at once by one round, and the slots after it go on from there: never a burst
        // that catches up.
        const std::int64_t now = elapsed();
        ++slot;
        auto due = static_cast<std::int64_t>(std::llround(static_cast<double>(slot) * interval));
        // With an interval of 1000 and a first round ending at 3500, slot becomes 3 and the next
        // round starts at once; if that ends at 3600, slot 4 is due at 4000.
        if (due <= now) {
            slot = static_cast<std::int64_t>(static_cast<double>(now) / interval);
            due = now;
        }
        // A round that follows at once makes no pause, so the stop flag is looked at here.
        if (due <= now && stopping())
            return;
        for (std::int64_t left = due - elapsed(); left > 0; left = due - elapsed()) {
            std::int64_t step = left;
            // While the port is lost, the wait is cut at the next retry: with 5000 ms left, a
            // delay of 2000 and the last try 500 ms ago, the step is 1500. The minimum of 1 avoids
            // a zero or negative pause.
            if (!m_open)
                step = std::min(step, std::max<std::int64_t>(1, m_reopenMs - (elapsed() - lastTry)));
            if (!m_hooks.pause(static_cast<int>(std::min<std::int64_t>(step, INT_MAX))))
                return;
            if (!m_open && elapsed() - lastTry >= m_reopenMs) {
                lastTry = elapsed();
                tryOpen();
            }
        }
        // Rounds that overrun their slot skip the wait loop, so without this check a lost port
        // would not be retried between them.
        if (!m_open && elapsed() - lastTry >= m_reopenMs) {
            lastTry = elapsed();
            tryOpen();
        }
    }
}

} // namespace vt58::trend
