/*
 * Holds the work behind the buttons as data: tables of reads, sets and reply decoders, with
 * lookups by button or reply kind and functions that turn an entry into command text. A click goes
 * through findReadOperation or findSetOperation to readTemplate or setText, and the caller puts
 * the digits from addressDigits in front. The kind in a read entry later leads decoderFor to the
 * steps for its reply, so the two tables must agree on kind, register order and byte positions.
 * The tables are constant and built on first use, so the returned spans and pointers stay valid
 * while the program runs.
 */
#include "window/Operations.h"

#include "codec/Module1.h"
#include "codec/Rtu.h"
#include "window/ReplyKind.h"

#include <utility>

namespace vt58::window {

// The window reads and writes the module's register table.
using namespace device;

namespace {

// A read of one register. The kind comes from readKindOf, so a field new to the table needs a case
// there and a decoder under that kind, or its reply is not shown.
ReadOperation single(Control button, std::vector<Control> clears, FieldId f)
{
    return { button, std::move(clears), readKindOf(f), f, 1 };
}

// A read of two neighbouring registers. Just the first is named; the second value is whatever
// register follows it. The kind is passed in because readKindOf covers single fields only.
ReadOperation pair(Control button, std::vector<Control> clears, std::int32_t kind, FieldId first)
{
    return { button, std::move(clears), kind, first, 2 };
}

const std::vector<ReadOperation>& reads()
{
    using F = FieldId;
    // The lookup stops at the first match, so a second row for the same button would never run. A
    // row with an empty clears list leaves the form as it is until the reply arrives.
    static const std::vector<ReadOperation> table = {
        single(Control::Command8, { Control::CH1 }, F::ch1Temp),
        single(Control::Command9, { Control::CH2 }, F::ch2Temp),
        pair(Control::Command12, { Control::CH1, Control::CH2 }, replykind::BothTemps, F::ch1Temp),
        single(Control::Command2, { Control::just1 }, F::ch1Offset),
        single(Control::Command14, { Control::just2 }, F::ch2Offset),
        pair(Control::Command22, { Control::just1, Control::just2 }, replykind::BothOffsets, F::ch1Offset),
        single(Control::Command27, { Control::Array_type_CH1 }, F::ch1Type),
        single(Control::Command40, { Control::Array_type_CH2 }, F::ch2Type),
        pair(
            Control::Command11, { Control::Array_type_CH1, Control::Array_type_CH2 }, replykind::BothTypes, F::ch1Type),
        single(Control::Command20, { Control::fhGPRSaddr }, F::address),
        single(Control::Command7, {}, F::baud),
        single(Control::Command25, {}, F::moduleTemp),
        single(Control::Command65, { Control::usart_stop }, F::stop),
        single(Control::Command55, { Control::usart_PS }, F::parity),
        single(Control::Command36, { Control::random_ID }, F::id),
    };
    return table;
}

// The list's index itself is the register value, and a Select step sets the index from it again,
// so the order of the list's entries must match the module's codes.
ValuePiece position(Control list)
{
    return { ValueSource::ListPosition, list };
}

ValuePiece tenths(Control text)
{
    return { ValueSource::Tenths, text };
}

const std::vector<SetOperation>& sets()
{
    // Register numbers come from the field map, so a read and a set of the same field cannot drift
    // apart.
    auto reg = [](FieldId f) { return field(f).reg; };
    using F = FieldId;
    // Values go to consecutive registers in the order listed, so Command15 and Command19 rely on
    // channel 2's register following channel 1's. In the constant row Control::Count merely fills
    // the place, as a constant reads no control.
    static const std::vector<SetOperation> table = {
        { Control::Command21, std::nullopt, reg(F::address), { { ValueSource::StationAddress, Control::fhGPRSaddr } } },
        { Control::Command6, Control::bt, reg(F::baud), { position(Control::bt) } },
        { Control::Command64, Control::usart_stop, reg(F::stop), { position(Control::usart_stop) } },
        { Control::Command60, Control::usart_PS, reg(F::parity), { position(Control::usart_PS) } },
        { Control::Command26, std::nullopt, reg(F::ch1Type), { position(Control::Array_type_CH1) } },
        { Control::Command41, std::nullopt, reg(F::ch2Type), { position(Control::Array_type_CH2) } },
        { Control::Command15, std::nullopt, reg(F::ch1Type),
            { position(Control::Array_type_CH1), position(Control::Array_type_CH2) } },
        { Control::Command3, std::nullopt, reg(F::ch1Offset), { tenths(Control::just1) } },
        { Control::Command13, std::nullopt, reg(F::ch2Offset), { tenths(Control::just2) } },
        { Control::Command19, std::nullopt, reg(F::ch1Offset), { tenths(Control::just1), tenths(Control::just2) } },
        { Control::Command16, std::nullopt, SettingsModeRegister,
            { { ValueSource::Constant, Control::Count, SettingsModeValue } } },
    };
    return table;
}

// A kind without an entry, such as replykind::Set, has no steps.
struct Decoder {
    std::int32_t kind;
    std::vector<DecodeStep> steps;
};

// Two steps: the value from bytes hi and lo, then its text into target.
std::vector<DecodeStep> tenthsAt(Control target, FieldId f, int hi, int lo)
{
    return { { StepOp::Decode, target, f, hi, lo }, { StepOp::Show, target, f, hi, lo } };
}

// Keeps a's steps ahead of b's. A pair thus runs Decode, Show, Decode, Show, and the first value
// is on the form before the second Decode overwrites the one shared reply value.
std::vector<DecodeStep> joined(std::vector<DecodeStep> a, const std::vector<DecodeStep>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Positions follow a Modbus read reply: byte 0 is the address, 1 the function and 2 the byte
// count, so the first register lies in bytes 3 and 4 and the second in 5 and 6.
const std::vector<Decoder>& decoders()
{
    using F = FieldId;
    // Some kinds take a code from its low byte only, as the module's lists are short.
    static const std::vector<Decoder> table = {
        { replykind::Ch1Temp, tenthsAt(Control::CH1, F::ch1Temp, 3, 4) },
        { replykind::Ch2Temp, tenthsAt(Control::CH2, F::ch2Temp, 3, 4) },
        { replykind::BothTemps,
            joined(tenthsAt(Control::CH1, F::ch1Temp, 3, 4), tenthsAt(Control::CH2, F::ch2Temp, 5, 6)) },
        { replykind::ModuleTemp, tenthsAt(Control::NtcTemp, F::moduleTemp, 3, 4) },
        { replykind::Address, { { StepOp::Whole, Control::fhGPRSaddr, F::address, 3, 4 } } },
        { replykind::Baud, { { StepOp::Select, Control::bt, F::baud, -1, 4 } } },
        { replykind::Id, { { StepOp::Whole, Control::random_ID, F::id, 3, 4 } } },
        { replykind::Ch1Type, { { StepOp::Select, Control::Array_type_CH1, F::ch1Type, 3, 4 } } },
        { replykind::Ch2Type, { { StepOp::Select, Control::Array_type_CH2, F::ch2Type, 3, 4 } } },
        { replykind::BothTypes,
            { { StepOp::Select, Control::Array_type_CH1, F::ch1Type, -1, 4 },
                { StepOp::Select, Control::Array_type_CH2, F::ch2Type, -1, 6 } } },
        { replykind::Ch1Offset, tenthsAt(Control::just1, F::ch1Offset, 3, 4) },
        { replykind::Ch2Offset, tenthsAt(Control::just2, F::ch2Offset, 3, 4) },
        { replykind::BothOffsets,
            joined(tenthsAt(Control::just1, F::ch1Offset, 3, 4), tenthsAt(Control::just2, F::ch2Offset, 5, 6)) },
        { replykind::Stop, { { StepOp::Select, Control::usart_stop, F::stop, -1, 4 } } },
        { replykind::Parity, { { StepOp::Select, Control::usart_PS, F::parity, -1, 4 } } },
    };
    return table;
}

// A text field's number rounded half to even, when it lies from 0 to most.
std::optional<std::uint16_t> wholeNumber(std::string_view text, std::uint16_t most)
{
    const auto n = parseNumber(text);
    if (!n)
        return std::nullopt;
    // The range is checked after rounding: with most at 255, 255.4 passes as 255, while 255.5
    // becomes 256 and is refused.
    const double v = roundHalfEven(*n);
    if (v < 0 || v > most)
        return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

std::optional<std::uint16_t> valueOf(const ValuePiece& p, const Controls& form)
{
    switch (p.source) {
    case ValueSource::ListPosition:
        // The mask keeps the low byte: position 3 gives 0x0003, and -1, no selection, gives
        // 0x00FF.
        return static_cast<std::uint16_t>(form.selected(p.control) & 0xFF);
    case ValueSource::Tenths:
        // The mask turns a negative number into its two's complement: -1.5 is -15 tenths and goes
        // out as 0xFFF1.
        if (const auto t = tenthsOf(form.text(p.control)))
            return static_cast<std::uint16_t>(*t & 0xFFFF);
        return std::nullopt;
    case ValueSource::StationAddress:
        // fhGPRSaddr: the register holds 0 to 65535.
        return wholeNumber(form.text(p.control), 65535);
    case ValueSource::Constant:
        return p.constant;
    }
    return std::nullopt;
}

// The request's bytes after the address as the command text writes them: " 03 00 28 00 02".
std::string pduText(const codec::Bytes& pdu)
{
    // The leading space parts the function byte from the address digits put in front, as
    // SendCommand splits its text at spaces.
    return " " + codec::GetHEXString(pdu);
}

} // namespace

std::span<const ReadOperation> readOperations()
{
    return reads();
}

std::span<const SetOperation> setOperations()
{
    return sets();
}

// Null means that the button is no read button; the click handler then tries the set table.
const ReadOperation* findReadOperation(Control button)
{
    for (const auto& op : reads())
        if (op.button == button)
            return &op;
    return nullptr;
}

const SetOperation* findSetOperation(Control button)
{
    for (const auto& op : sets())
        if (op.button == button)
            return &op;
    return nullptr;
}

std::span<const DecodeStep> decoderFor(std::int32_t kind)
{
    for (const auto& d : decoders())
        if (d.kind == kind)
            return d.steps;
    return {};
}

std::string readTemplate(const ReadOperation& op)
{
    return pduText(codec::readPdu(field(op.first).reg, static_cast<std::uint16_t>(op.count)));
}

// Stops at the first piece that fails, so bad names the first such field and no partial command
// comes out. On success bad is left untouched.
std::optional<std::string> setText(const SetOperation& op, const Controls& form, Control& bad)
{
    std::vector<std::uint16_t> values;
    for (const auto& piece : op.values) {
        const auto v = valueOf(piece, form);
        if (!v) {
            bad = piece.control;
            return std::nullopt;
        }
        values.push_back(*v);
    }
    return pduText(codec::writePdu(op.reg, values));
}

std::optional<std::string> addressDigits(std::string_view text)
{
    // The limit of 255 makes the cast to one byte exact: "1" gives 01 and "254.6" gives FF.
    const auto v = wholeNumber(text, 255);
    if (!v)
        return std::nullopt;
    return codec::GetHEXString(codec::Bytes { static_cast<std::uint8_t>(*v) });
}

// The default serves Slaveaddr. A new text field in the set table needs its own case, or its error
// would show the address message.
std::string invalidInputMessage(Control c)
{
    switch (c) {
    case Control::fhGPRSaddr:
        return "站地址须为0~65535之间的数值";
    case Control::just1:
        return "CH1偏移值须为-3276.8~3276.7之间的数值";
    case Control::just2:
        return "CH2偏移值须为-3276.8~3276.7之间的数值";
    default:
        return "地址须为0~255之间的数值";
    }
}

} // namespace vt58::window
