#pragma once
// The main window's fixed layout: every control with its kind, place, texts and font.

#include "window/Control.h"

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vt58::window {

enum class ControlKind { Label, Group, Button, TextField, FixedList, EditableList, TextPane };

// Where a control sits in the window and how it starts: its kind, group, place, texts and font.
struct Placement {
    Control control;
    ControlKind kind;
    std::optional<Control> parent; // the group that holds it; none for the client area
    int x, y, width, height; // pixels at 96 dpi, relative to the container
    double fontPt; // 0: the window font
    std::string_view text; // caption or initial text
    std::vector<std::string_view> entries;
    std::string_view toolTip;
    bool centred = false;
    bool bold = false;
    bool startsEnabled = true;
};

constexpr int clientWidth = 709;
constexpr int clientHeight = 513;
constexpr double windowFontPt = 14.25;
constexpr std::string_view windowFontFace = "宋体";
constexpr unsigned titleColourRgb = 0x0000FF; // Label5's text: pure blue
constexpr std::string_view makerAddress = "https://www.zemtrel.example/";
constexpr std::string_view monitorStartText = "本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n";

// "VT58 调试软件", the maker's web address and the version.
std::string windowTitle();

// All controls of the main window, parents before their members.
std::span<const Placement> mainLayout();

// The placement of a control of the main window.
const Placement& placementOf(Control c);

} // namespace vt58::window
