#pragma once
// vt58ctl's commands on the fake clock and serial layer, with the simulator's request handler as
// the module behind COM1: what each command test builds on.

#include "FakeClock.h"
#include "FakeSerial.h"

#include "Commands.h"
#include "Options.h"
#include "RequestHandler.h"

#include "codec/Module1.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vt58::test {

inline QString hexOf(const codec::Bytes& b)
{
    return QString::fromStdString(codec::GetHEXString(b));
}

// A fake serial layer whose wait for input lets the virtual clock run until bytes arrive.
class WaitingSerial : public FakeSerial {
public:
    explicit WaitingSerial(FakeClock& clock)
        : m_clock(clock)
    {
    }
    bool waitForInput(std::int32_t n, std::int32_t timeoutMs) override
    {
        return m_clock.advanceUntil([&] { return !port(n).input.empty(); }, timeoutMs);
    }
    bool keepsFrames(std::int32_t) override { return framed; }
    // Stands for a line that frames its messages itself (Modbus TCP).
    bool framed = false;

private:
    FakeClock& m_clock;
};

// The simulator's module behind COM1 with its reply after a turnaround and the reply's wire time.
struct Rig {
    Rig()
    {
        sio.port(1).onWrite = [this](const codec::Bytes& frame) {
            requests.push_back(frame);
            sentAt.push_back(clock.now());
            if (drop > 0) {
                --drop;
                return;
            }
            auto reply = respond ? respond(frame) : handler.handle(frame);
            if (!reply)
                return;
            if (corrupt > 0) {
                --corrupt;
                reply->back() ^= 0xFF;
            }
            // One request at a time, as a module: the next is taken once the reply before it
            // is out, and answered after the turnaround and its own delay.
            std::int64_t delay = 0;
            if (!delays.empty()) {
                delay = delays.front();
                delays.pop_front();
            }
            const auto wire = static_cast<std::int64_t>(reply->size()) + 1;
            lineFreeAt = std::max(clock.now(), lineFreeAt) + turnaroundMs + delay + wire;
            clock.at(lineFreeAt, [this, r = *reply] { sio.port(1).feed(r); });
        };
    }

    int run(std::vector<std::string> args)
    {
        ctl::Options o;
        if (auto e = ctl::parseOptions(args, o)) {
            err << *e;
            return master::exitcode::Usage;
        }
        ctl::Context c(sio, clock, out, err);
        c.pause = [this](int ms) {
            clock.advance(ms);
            return true;
        };
        c.now = [this] { return "t+" + std::to_string(clock.now()); };
        c.wallNow = [this] { return record::WallTime { clock.now(), 0 }; };
        c.stop = &stop;
        c.progress = terminal;
        c.inFd = inFd;
        return ctl::run(o, c);
    }

    QStringList requestTexts() const
    {
        QStringList l;
        for (const auto& r : requests)
            l << hexOf(codec::Bytes(r.begin(), r.end() - 2));
        return l;
    }
    QString errText() const { return QString::fromStdString(err.str()); }
    QString outText() const { return QString::fromStdString(out.str()); }

    FakeClock clock;
    WaitingSerial sio { clock };
    sim::RegisterBank bank;
    sim::Behaviour behaviour;
    sim::RequestHandler handler { bank, behaviour };
    std::function<std::optional<codec::Bytes>(const codec::Bytes&)> respond;
    std::vector<codec::Bytes> requests;
    std::vector<std::int64_t> sentAt;
    int drop = 0;
    int corrupt = 0;
    int turnaroundMs = 5;
    // Milliseconds beyond the turnaround, one per reply in turn; none once they are used up.
    std::deque<int> delays;
    std::int64_t lineFreeAt = 0;
    // Ctrl+C, as the signal handler sets it.
    std::atomic<bool> stop { false };
    // Standard error is a terminal.
    bool terminal = false;
    // Standard input.
    int inFd = 0;
    std::ostringstream out;
    std::ostringstream err;
};

inline bool oneLine(const QString& s)
{
    return s.endsWith('\n') && s.count('\n') == 1;
}

} // namespace vt58::test
