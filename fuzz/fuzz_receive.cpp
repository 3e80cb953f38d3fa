// The whole receive path: arbitrary bytes in arbitrary chunks and at arbitrary times,
// read by the serial port object's poll into the reply cycle, for every reply kind and
// its decoders, with the window's buttons pressed and its fields typed into between them.
//
// The input is a script of one-byte operations, each followed by its operands.

#include "FakeClock.h"
#include "FakeForm.h"
#include "FakeHost.h"
#include "FakeSerial.h"
#include "FuzzInput.h"
#include "codec/Module1.h"
#include "comm/cComm.h"
#include "window/MainState.h"
#include "window/Operations.h"
#include "window/RegisterAccess.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace vt58;
using codec::Bytes;
using fuzz::require;
using fuzz::Script;
using window::Control;

namespace {

// Every kind a button sets, the detection run's -1, and ones no button sets.
constexpr std::array<std::int32_t, 20> Kinds
    = { -1, 0, 2, 3, 6, 8, 9, 10, 11, 20, 21, 28, 31, 32, 35, 50, 51, 1, 7, 0x7FFFFFFF };

// The fields that the set buttons read their values from, and the station address.
std::vector<Control> typedFields()
{
    std::vector<Control> out { Control::Slaveaddr };
    for (const auto& op : window::setOperations())
        for (const auto& v : op.values)
            if (v.source == window::ValueSource::Tenths || v.source == window::ValueSource::StationAddress)
                out.push_back(v.control);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4 || size > 8192)
        return 0;
    Script in(data, size);
    // The tick counter starts anywhere, so that runs cross its sign change and its wrap.
    std::int64_t startTick = 0;
    for (int i = 0; i < 4; ++i)
        startTick = startTick << 8 | in.byte();

    test::FakeClock clock(startTick);
    test::FakeSerial sio;
    test::FakeForm form;
    test::FakeDialogs dialogs;
    auto timerPCComm = clock.createTimer();
    auto Timer1 = clock.createTimer();
    Timer1->setInterval(300);
    comm::cComm oComm(sio, clock);
    oComm.InitObject(*timerPCComm);
    window::MainState state;
    state.AllowMonitor = true;
    window::RegisterAccess access(form, oComm, *Timer1, dialogs, state);
    // Whatever happened before, only whole frames closed by their CRC go out.
    sio.port(1).onWrite = [](const Bytes& frame) { require(codec::CheckCRC(frame, std::int16_t(frame.size()))); };
    form.type(Control::Slaveaddr, "1");
    oComm.OpenComm(1, 9600, 0, 0);

    const auto reads = window::readOperations();
    const auto sets = window::setOperations();
    const auto fields = typedFields();
    while (!in.done()) {
        switch (in.byte() % 9) {
        case 0:
            form.click(reads[in.byte() % reads.size()].button);
            break;
        case 1:
            state.ReplyKind = Kinds[in.byte() % Kinds.size()];
            break;
        case 2: // raw bytes, CRC most likely wrong
            sio.port(1).feed(in.bytes(in.byte()));
            break;
        case 3: { // a frame closed by its CRC, so that the decoders see its bytes
            Bytes frame = in.bytes(in.byte() % 16);
            codec::appendCRC(frame);
            sio.port(1).feed(frame);
            break;
        }
        case 4:
            clock.advance(in.byte() * 4);
            break;
        case 5: // a flood past the accumulator's size
            sio.port(1).feed(Bytes(static_cast<std::size_t>(in.byte() % 32) * 1024, in.byte()));
            break;
        case 6:
            if (oComm.PortOpen())
                oComm.CloseComm();
            else
                oComm.OpenComm(1, 9600, 0, 0);
            break;
        case 7:
            form.type(fields[in.byte() % fields.size()], in.text(in.byte() % 24));
            break;
        case 8: {
            const auto& op = sets[in.byte() % sets.size()];
            if (op.selectionCheck)
                form.choose(*op.selectionCheck, static_cast<int>(in.byte() % (form.count(*op.selectionCheck) + 1)) - 1);
            form.click(op.button);
            break;
        }
        }
        require(oComm.DataLen() >= 0 && oComm.DataLen() <= comm::cComm::RecvBufSize);
    }
    clock.advance(2000);
    // The monitor logs a received frame only when its CRC holds, and every frame in full.
    const auto lines = form.monitorLines();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != "接收: " && lines[i] != "发送: ")
            continue;
        const auto frame = codec::GetByteArrForHexString(lines[i + 1], " ");
        require(frame && codec::CheckCRC(*frame, std::int16_t(frame->size())));
    }
    for (int i = 0; i < window::controlCount; ++i) {
        const auto c = Control(i);
        const int at = form.selected(c);
        require(at == -1 || (at >= 0 && at < form.count(c)));
    }
    return 0;
}
