// The main window's logic as an operator and a line could drive it: any button, list or
// field at any time, a detection run with input arriving inside its pending-event
// processing, ports that vanish and come back, bytes of any kind on any port, and the
// window unloaded at any point, on the fake clock, serial layer and form.
//
// The input is a script of one-byte operations, each followed by its operands.

#include "FakeClock.h"
#include "FakeForm.h"
#include "FakeHost.h"
#include "FakeSerial.h"
#include "FuzzInput.h"
#include "codec/Module1.h"
#include "host/Services.h"
#include "window/MainForm.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace vt58;
using codec::Bytes;
using fuzz::Script;
using window::Control;

namespace {

constexpr int Ports = 16;

struct Rig {
    test::FakeClock clock;
    test::FakeSerial sio;
    test::FakeForm form;
    test::FakeDialogs dialogs;
    test::FakeSettings settings;
    test::FakeShell shell;
    host::Services services { clock, clock, clock, dialogs, settings, shell, "vt58-tool" };
    std::unique_ptr<host::Timer> Timer1 = clock.createTimer();
    std::unique_ptr<host::Timer> timerPCComm = clock.createTimer();
    std::unique_ptr<window::MainForm> main;
};

// One operator action or line event; nested actions run inside the next pending-event pass.
void step(Rig& r, Script& in, int depth)
{
    switch (in.byte() % 10) {
    case 0:
        r.form.click(Control(in.byte() % window::controlCount));
        break;
    case 1: {
        const auto c = Control(in.byte() % window::controlCount);
        r.form.choose(c, static_cast<int>(in.byte() % (r.form.count(c) + 2)) - 1);
        break;
    }
    case 2: {
        const auto c = Control(in.byte() % window::controlCount);
        const Bytes t = in.bytes(in.byte() % 12);
        r.form.type(c, std::string(t.begin(), t.end()));
        break;
    }
    case 3:
        r.form.leave(Control(in.byte() % window::controlCount));
        break;
    case 4: {
        const int port = 1 + in.byte() % Ports;
        r.sio.port(port).feed(in.bytes(in.byte() % 32));
        break;
    }
    case 5: { // a frame closed by its CRC, so that decoders and the detector see its bytes
        const int port = 1 + in.byte() % Ports;
        Bytes frame = in.bytes(in.byte() % 16);
        codec::appendCRC(frame);
        r.sio.port(port).feed(frame);
        break;
    }
    case 6:
        r.clock.advance(in.byte() * 8);
        break;
    case 7: { // an adapter pulled or plugged in, or taken by another program
        auto& p = r.sio.port(1 + in.byte() % Ports);
        const auto how = in.byte();
        p.exists = (how & 1) != 0;
        p.busy = (how & 2) != 0;
        break;
    }
    case 8:
        // Input that arrives while a handler is suspended in pending-event processing.
        if (depth < 3) {
            auto* rp = &r;
            auto* inp = &in;
            r.clock.onNextProcessEvents([rp, inp, depth] { step(*rp, *inp, depth + 1); });
        }
        break;
    case 9:
        if (in.byte() % 8 == 0 && r.main)
            r.main->unload();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    Script in(data, size);
    Rig r;
    const std::uint8_t present = in.byte();
    for (int n = 1; n <= Ports; ++n) {
        r.sio.port(n).exists = n <= 3 || (present >> (n % 8)) & 1;
        // Commands and the detector's probe alike go out as whole frames closed by their CRC.
        r.sio.port(n).onWrite = [](const Bytes& frame) {
            if (!codec::CheckCRC(frame, std::int16_t(frame.size())))
                std::abort();
        };
    }
    r.main = std::make_unique<window::MainForm>(r.form, r.services, r.sio, *r.Timer1, *r.timerPCComm);
    r.main->load();
    while (!in.done())
        step(r, in, 0);
    // Long enough for a whole detection run to end on its own.
    r.clock.advance(120000);
    r.main.reset();
    r.clock.advance(1000);
    return 0;
}
