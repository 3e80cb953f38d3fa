/*
 * Holds the main window's layout as a single table and hands it out whole or one row at a time.
 * The table is built on first use and then shared: mainLayout and placementOf both refer to the
 * same rows, so nothing is copied and what they return stays valid until the program's statics are
 * destroyed. The rows hold views of their texts, not the characters, so those texts must live as
 * long as the table.
 */
#include "window/Layout.h"

#include "device/Registers.h"

#include <stdexcept>
#include <string>

namespace vt58::window {

using K = ControlKind;

namespace {

// Combt and bt both take this list, so a position means the same rate in either. MainForm counts
// in these positions: it replaces position 8 by 5 in bt and accepts stored positions up to 11 for
// Combt. A change to the order or length of BaudTexts must be matched there.
const std::vector<std::string_view> baudEntries(device::BaudTexts.begin(), device::BaudTexts.end());
// Both sensor type lists take these entries. MainForm selects position 0 in each when Command10 is
// clicked, so the first entry of TypeTexts is the one that button sets.
const std::vector<std::string_view> typeEntries(device::TypeTexts.begin(), device::TypeTexts.end());

// The local static is filled once, on the first call, and copies the two lists above at that
// moment. Those are filled during start-up, so a call from another file's static initialiser could
// come too early and keep empty lists for the whole run.
const std::vector<Placement>& table()
{
    // Each row follows the member order of Placement: control, kind, parent, x, y, width, height,
    // font size, text, entries, tool tip, then centred, bold and startsEnabled. Flags left out
    // keep their defaults, so cmdClosePort has to spell out two false values to reach the third,
    // which starts it disabled. Places count from the parent: cmdClosePort at 32, 40 inside Frame1
    // at 16, 56 lies at 48, 96 in the client area. A font size of 0 stands for windowFontPt,
    // 14.25.
    static const std::vector<Placement> placements = {
        { Control::Label5, K::Label, {}, 15, 8, 684, 41, 27.75, "VT58 调试软件", {}, "", true, true },
        { Control::Frame1, K::Group, {}, 16, 56, 254, 73, 9, "通迅口", {}, "" },
        { Control::ComboPort, K::FixedList, Control::Frame1, 8, 16, 65, 20, 9, "", {}, "" },
        { Control::Combt, K::FixedList, Control::Frame1, 80, 16, 81, 22, 10.5, "", baudEntries, "不支持43000" },
        { Control::StopBit, K::FixedList, Control::Frame1, 168, 16, 81, 22, 10.5, "", { "1", "2" }, "不支持1.5位" },
        { Control::Parity, K::FixedList, Control::Frame1, 168, 40, 81, 22, 10.5, "", { "None", "Odd", "Even" }, "" },
        { Control::cmdClosePort, K::Button, Control::Frame1, 32, 40, 37, 23, 9, "关闭", {}, "", false, false, false },
        { Control::cmdOpenPort, K::Button, Control::Frame1, 96, 39, 39, 23, 9, "打开", {}, "" },
        { Control::Command1, K::Button, Control::Frame1, 272, 15, 97, 49, 0, "自动查找", {}, "请先关闭串口" },
        { Control::Frame15, K::Group, {}, 280, 72, 65, 54, 10.5, "地址", {}, "" },
        { Control::Slaveaddr, K::TextField, Control::Frame15, 7, 21, 49, 25, 0, "0", {}, "需要配置的设备的站地址",
            true },
        { Control::Command16, K::Button, {}, 368, 72, 73, 49, 10.5, "进入设置", {}, "" },
        { Control::Frame3, K::Group, {}, 18, 144, 209, 117, 10.5, "实时温度(℃)", {}, "" },
        { Control::CH1, K::TextField, Control::Frame3, 7, 21, 113, 25, 0, "", {}, "", true },
        { Control::Command8, K::Button, Control::Frame3, 135, 21, 57, 25, 0, "读取", {}, "" },
        { Control::CH2, K::TextField, Control::Frame3, 6, 51, 113, 25, 0, "", {}, "", true },
        { Control::Command9, K::Button, Control::Frame3, 134, 51, 57, 25, 0, "读取", {}, "" },
        { Control::Command12, K::Button, Control::Frame3, 45, 84, 111, 25, 10.5, "读取所有", {}, "" },
        { Control::Frame2, K::Group, {}, 240, 144, 209, 117, 10.5, "偏移值设置", {}, "(-12.8-12.7)" },
        { Control::Command24, K::Button, Control::Frame2, 156, 0, 52, 22, 9, "Reset", {}, "" },
        { Control::Command3, K::Button, Control::Frame2, 8, 24, 57, 25, 0, "设置", {}, "" },
        { Control::just1, K::TextField, Control::Frame2, 72, 24, 57, 25, 0, "0", {}, "设置范围为(-12.8~12.7)", true },
        { Control::Command2, K::Button, Control::Frame2, 144, 24, 57, 25, 0, "读取", {}, "" },
        { Control::Command13, K::Button, Control::Frame2, 9, 54, 57, 25, 0, "设置", {}, "" },
        { Control::just2, K::TextField, Control::Frame2, 73, 54, 57, 25, 0, "0", {}, "设置范围为(-12.8~12.7)", true },
        { Control::Command14, K::Button, Control::Frame2, 145, 54, 57, 25, 0, "读取", {}, "" },
        { Control::Command19, K::Button, Control::Frame2, 9, 84, 90, 25, 10.5, "设置所有", {}, "" },
        { Control::Command22, K::Button, Control::Frame2, 108, 84, 93, 25, 10.5, "读取所有", {}, "" },
        { Control::Frame4, K::Group, {}, 456, 141, 245, 117, 10.5, "传感器类型设置", {}, "(-12.8-12.7)" },
        { Control::Command10, K::Button, Control::Frame4, 183, 0, 52, 22, 9, "Reset", {}, "" },
        { Control::Command26, K::Button, Control::Frame4, 9, 24, 49, 25, 0, "设置", {}, "" },
        { Control::Array_type_CH1, K::EditableList, Control::Frame4, 66, 24, 81, 22, 10.5, "请选择", typeEntries, "" },
        { Control::Command27, K::Button, Control::Frame4, 153, 24, 82, 25, 0, "读取CH1", {}, "" },
        { Control::Command41, K::Button, Control::Frame4, 9, 57, 49, 25, 0, "设置", {}, "" },
        { Control::Array_type_CH2, K::EditableList, Control::Frame4, 65, 57, 81, 22, 10.5, "请选择", typeEntries, "" },
        { Control::Command40, K::Button, Control::Frame4, 153, 57, 82, 25, 0, "读取CH2", {}, "" },
        { Control::Command15, K::Button, Control::Frame4, 9, 84, 90, 25, 10.5, "设置所有", {}, "" },
        { Control::Command11, K::Button, Control::Frame4, 108, 84, 93, 25, 10.5, "读取所有", {}, "" },
        { Control::Frame5, K::Group, {}, 18, 264, 209, 57, 10.5, "站地址设置", {}, "" },
        { Control::Command21, K::Button, Control::Frame5, 8, 24, 57, 25, 0, "设置", {}, "" },
        { Control::fhGPRSaddr, K::TextField, Control::Frame5, 72, 24, 57, 25, 0, "1", {}, "", true },
        { Control::Command20, K::Button, Control::Frame5, 144, 24, 57, 25, 0, "读取", {}, "" },
        { Control::Frame7, K::Group, {}, 240, 264, 209, 57, 10.5, "波特率", {}, "" },
        { Control::Command6, K::Button, Control::Frame7, 8, 24, 49, 25, 0, "设置", {}, "" },
        { Control::bt, K::FixedList, Control::Frame7, 64, 24, 81, 22, 10.5, "", baudEntries, "不支持43000" },
        { Control::Command7, K::Button, Control::Frame7, 152, 24, 49, 25, 0, "读取", {}, "" },
        { Control::Frame6, K::Group, {}, 456, 264, 209, 57, 10.5, "模块温度", {}, "" },
        { Control::NtcTemp, K::TextField, Control::Frame6, 16, 24, 113, 25, 0, "1", {}, "", true },
        { Control::Command25, K::Button, Control::Frame6, 144, 24, 57, 25, 0, "读取", {}, "" },
        { Control::Frame24, K::Group, {}, 16, 328, 209, 57, 10.5, "停止位", {}, "" },
        { Control::Command64, K::Button, Control::Frame24, 8, 24, 49, 25, 0, "设置", {}, "" },
        { Control::usart_stop, K::FixedList, Control::Frame24, 64, 24, 81, 22, 10.5, "", { "1.0", "1.5", "2.0" },
            "PC端不支持1.5，可使用2.0停止位测试" },
        { Control::Command65, K::Button, Control::Frame24, 152, 24, 49, 25, 0, "读取", {}, "" },
        { Control::Frame23, K::Group, {}, 240, 328, 209, 59, 10.5, "校验", {}, "" },
        { Control::Command60, K::Button, Control::Frame23, 8, 24, 49, 25, 0, "设置", {}, "" },
        { Control::usart_PS, K::FixedList, Control::Frame23, 64, 24, 81, 22, 10.5, "", { "NONE", "ODD", "EVEN" },
            "可设置为物理量或AD值显示" },
        { Control::Command55, K::Button, Control::Frame23, 152, 24, 49, 25, 0, "读取", {}, "" },
        { Control::Frame8, K::Group, {}, 456, 328, 209, 59, 10.5, "ID", {}, "" },
        { Control::random_ID, K::TextField, Control::Frame8, 7, 21, 113, 25, 0, "", {}, "硬件随机编号", true },
        { Control::Command36, K::Button, Control::Frame8, 135, 21, 57, 25, 0, "读取", {}, "" },
        { Control::Command23, K::Button, {}, 616, 384, 55, 22, 0, "CLR", {}, "" },
        { Control::txtMonitor, K::TextPane, {}, 16, 392, 682, 107, 9, monitorStartText, {}, "" },
    };
    return placements;
}

} // namespace

std::string windowTitle()
{
    // The address is a string_view, which operator+ does not join to a literal, so it becomes a
    // std::string first and the rest is appended to that.
    return "VT58 调试软件 " + std::string(makerAddress) + " V1.2";
}

// The span only points at the table's rows. Its order matters to a caller that creates controls in
// one pass, since a group must exist before the controls placed in it.
std::span<const Placement> mainLayout()
{
    return table();
}

// Searches from the front, so with two rows for one control the first would count. The reference
// is to the shared row and may be kept.
const Placement& placementOf(Control c)
{
    for (const auto& s : table())
        if (s.control == c)
            return s;
    // Reached for Control::Count, and for an enumerator added to Control without a row in the
    // table.
    throw std::out_of_range("control without a layout row");
}

} // namespace vt58::window
