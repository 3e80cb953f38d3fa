#pragma once
// The CSV form of a watch's samples, one row per module and sample slot:
//
//   time,port,address,id,ch1.temp,ch2.temp,module.temp,ch1.raw,ch2.raw,module.raw,status,response_ms
//   2026-12-31T11:07:07.123+01:00,COM1,1,14972,25.3,open,31.0,253,-2048,310,ok,30
//   2026-12-31T11:07:08.123+01:00,COM1,1,14972,,,,,,,no answer,
//
// time is ISO 8601 local time with milliseconds and the UTC offset; id is empty until the
// module's ID is known; a temperature has one decimal, or is "open" for a broken
// thermocouple (its raw cell then holds -2048); a sample with no values leaves the six
// value cells and response_ms empty; status is Sample's status word. The error line is not
// written. Cells follow RFC 4180 quoting, and a text cell that a spreadsheet would take for
// a formula (one that begins with '=', '+', '-' or '@' and is not a number) is written with
// a leading "'", which the reader strips again. Rows end in "\n".
//
// The reader takes its columns from the header by name, so that it also reads logs that
// have fewer or other columns (older watch logs); unknown columns are skipped.

#include "record/Sample.h"

#include <string>
#include <string_view>
#include <vector>

namespace vt58::record::csv {

inline constexpr std::string_view Header
    = "time,port,address,id,ch1.temp,ch2.temp,module.temp,ch1.raw,ch2.raw,module.raw,status,response_ms";

// One row, without its line end.
std::string row(const Sample& sample);
// A text cell as written: quoted where it holds a comma, quote or line end, and marked with
// "'" where it could start a formula.
std::string textCell(std::string_view text);
// Splits a line (without its line end) into cells, undoing both. Cells are reused.
void splitRow(std::string_view line, std::vector<std::string>& cells);

class Reader {
public:
    // Nothing when the header names no "time" column.
    static std::optional<Reader> fromHeader(std::string_view header);
    // One row into sample; false when it is not a sample row (a bad time, a stray line).
    bool read(std::string_view line, Sample& sample);
    // True when the header is the watch's own layout, column for column.
    bool isCurrentLayout() const { return m_current; }

private:
    enum Column {
        Time,
        Port,
        Address,
        Id,
        Ch1Temp,
        Ch2Temp,
        ModuleTemp,
        Ch1Raw,
        Ch2Raw,
        ModuleRaw,
        Status,
        ResponseMs,
        Count
    };
    int m_index[Count];
    bool m_current = false;
    std::vector<std::string> m_cells;
};

} // namespace vt58::record::csv
