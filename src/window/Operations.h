#pragma once
// The main window's read and set buttons and the reply decoders, as tables over the
// register map, and the pieces of the command texts they build.

#include "device/Registers.h"
#include "window/Controls.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vt58::window {

// A read button: clears its fields, records its reply kind, reads count registers from first's.
struct ReadOperation {
    Control button;
    std::vector<Control> clears;
    std::int32_t kind;
    device::FieldId first;
    int count;
};

// Where one register value of a set command comes from.
enum class ValueSource {
    ListPosition, // 00 and the byte digits of a list's selected position
    Tenths, // a text field's number in tenths, 16-bit two's complement
    StationAddress, // a text field's whole number, 0 to 65535
    Constant,
};

struct ValuePiece {
    ValueSource source;
    Control control; // unused for Constant
    std::uint16_t constant = 0;
};

// A set button: after its selection check, writes its values from register reg on
// (function 0x06 for one value, 0x10 for several).
struct SetOperation {
    Control button;
    std::optional<Control> selectionCheck;
    std::uint16_t reg;
    std::vector<ValuePiece> values;
};

enum class StepOp {
    Decode, // ReplyValue from bytes hi and lo
    Show, // target = ReplyValue as field's text; only when the decode before it ran
    Whole, // target = bytes hi and lo as an unsigned whole number
    Select, // select position byte lo in target, or bytes hi and lo when hi is not -1
};

// One step of a decoder; positions count from the reply's first byte.
struct DecodeStep {
    StepOp op;
    Control target;
    device::FieldId field;
    int hi;
    int lo;
};

std::span<const ReadOperation> readOperations();
std::span<const SetOperation> setOperations();
const ReadOperation* findReadOperation(Control button);
const SetOperation* findSetOperation(Control button);
// The steps for a reply kind; none for kinds that are only logged.
std::span<const DecodeStep> decoderFor(std::int32_t kind);

// " 03 " and the read's first register and count: " 03 00 28 00 02".
std::string readTemplate(const ReadOperation& op);
// The command text without its address digits: " 06 00 03 00 05".
// Nothing when a value's field holds no valid number; bad is then that field.
std::optional<std::string> setText(const SetOperation& op, const Controls& form, Control& bad);

// The station address of a request from Slaveaddr's text, rounded half to even, as two
// upper-case hex digits; nothing when it is not a number from 0 to 255.
std::optional<std::string> addressDigits(std::string_view text);

// The message for a field that holds no value the command can carry.
std::string invalidInputMessage(Control c);
constexpr std::string_view SelectFirstMessage = "请先选择\r\n";
constexpr std::string_view PortClosedMessage = "串口未打开!";

} // namespace vt58::window
