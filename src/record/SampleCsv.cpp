/*
 * Writes samples as CSV rows and reads them back, including logs with other columns. row() puts
 * out the cells in the order of Header, with textCell() guarding the free text; splitRow() undoes
 * both the quotes and the formula mark. A Reader comes from fromHeader(), which maps each known
 * column to its position, and read() then looks cells up through that map. m_cells is reused from
 * line to line, so a Reader handles one row at a time.
 */
#include "record/SampleCsv.h"

#include "device/Registers.h"

#include <charconv>
#include <cmath>

namespace vt58::record::csv {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal number as a spreadsheet reads one: sign, digits, point, exponent.
bool isNumber(std::string_view t)
{
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    std::size_t mantissa = 0;
    while (i < t.size() && isDigit(t[i]))
        ++i, ++mantissa;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && isDigit(t[i]))
            ++i, ++mantissa;
    }
    // Digits on either side of the point count together: "5." and ".5" are numbers, a lone "." or
    // "-" is not.
    if (mantissa == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        const std::size_t start = i;
        while (i < t.size() && isDigit(t[i]))
            ++i;
        if (i == start)
            return false;
    }
    return i == t.size();
}

// True when the text, past any quote marks of its own, could start a formula: then it gets
// one more mark, so that the reader's strip gives back exactly the text.
bool needsMark(std::string_view t)
{
    const std::size_t first = t.find_first_not_of('\'');
    if (first == std::string_view::npos)
        return false;
    const std::string_view rest = t.substr(first);
    // =A1 is marked as '=A1, and a text that already reads '=A1 becomes ''=A1, while -5 stays as
    // it is.
    return (rest[0] == '=' || rest[0] == '+' || rest[0] == '-' || rest[0] == '@') && !isNumber(rest);
}

template <typename T> bool parseInt(std::string_view t, T& out)
{
    // The whole cell must be the number: an empty cell, a blank, a leading '+' or a value outside
    // the range of T fails, and out then keeps its value.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && end == t.data() + t.size();
}

} // namespace

std::string textCell(std::string_view text)
{
    std::string marked;
    if (needsMark(text))
        marked = "'";
    marked += text;
    if (marked.find_first_of(",\"\r\n") == std::string::npos)
        return marked;
    std::string out = "\"";
    for (char c : marked) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

void splitRow(std::string_view line, std::vector<std::string>& cells)
{
    std::size_t n = 0;
    std::size_t i = 0;
    for (;;) {
        if (n == cells.size())
            cells.emplace_back();
        std::string& cell = cells[n++];
        cell.clear();
        if (i < line.size() && line[i] == '"') {
            for (++i; i < line.size(); ++i) {
                if (line[i] == '"') {
                    // A doubled quote stands for one; a single one ends the quoted part, and
                    // commas within it never reach the search below.
                    if (i + 1 < line.size() && line[i + 1] == '"')
                        ++i;
                    else {
                        ++i;
                        break;
                    }
                }
                cell += line[i];
            }
        }
        const std::size_t comma = line.find(',', i);
        cell.append(line.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i));
        // Only a mark that textCell() would have added is taken off: '=A1 gives =A1, but 'abc
        // keeps its mark.
        if (cell.size() > 1 && cell[0] == '\'' && needsMark(std::string_view(cell).substr(1)))
            cell.erase(0, 1);
        if (comma == std::string_view::npos)
            break;
        i = comma + 1;
    }
    cells.resize(n);
}

std::string row(const Sample& s)
{
    std::string out = isoTime(s.timeMs, s.utcOffsetMinutes);
    out.reserve(out.size() + s.port.size() + 64);
    out += ',';
    out += textCell(s.port);
    out += ',';
    out += std::to_string(s.address);
    out += ',';
    if (s.id)
        out += std::to_string(*s.id);
    for (const Reading* r : { &s.ch1, &s.ch2, &s.module }) {
        out += ',';
        if (r->open)
            out += "open";
        else if (r->raw)
            out += oneDecimal(*r->raw);
    }
    for (const Reading* r : { &s.ch1, &s.ch2, &s.module }) {
        out += ',';
        if (r->raw)
            out += std::to_string(*r->raw);
    }
    out += ',';
    out += textCell(s.status);
    out += ',';
    if (s.responseMs)
        out += std::to_string(*s.responseMs);
    return out;
}

std::optional<Reader> Reader::fromHeader(std::string_view header)
{
    static constexpr std::string_view names[Count] = { "time", "port", "address", "id", "ch1.temp", "ch2.temp",
        "module.temp", "ch1.raw", "ch2.raw", "module.raw", "status", "response_ms" };
    if (!header.empty() && header.back() == '\r')
        header.remove_suffix(1);
    Reader r;
    for (int& i : r.m_index)
        i = -1;
    splitRow(header, r.m_cells);
    // Where a name comes twice, the first column counts. A name not found keeps -1, which read()
    // takes as an empty cell.
    for (std::size_t c = 0; c < r.m_cells.size(); ++c)
        for (int k = 0; k < Count; ++k)
            if (r.m_cells[c] == names[k] && r.m_index[k] < 0)
                r.m_index[k] = static_cast<int>(c);
    if (r.m_index[Time] < 0)
        return std::nullopt;
    r.m_current = header == Header;
    return r;
}

bool Reader::read(std::string_view line, Sample& s)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    splitRow(line, m_cells);
    // A missing column or a row that is too short gives an empty cell. The views point into
    // m_cells and last until the next splitRow().
    auto cell = [&](Column c) -> std::string_view {
        const int i = m_index[c];
        return i >= 0 && static_cast<std::size_t>(i) < m_cells.size() ? std::string_view(m_cells[i])
                                                                      : std::string_view();
    };
    const auto time = parseIsoTime(cell(Time));
    if (!time)
        return false;
    s.timeMs = time->ms;
    s.utcOffsetMinutes = time->utcOffsetMinutes;
    s.port = cell(Port);
    s.address = 0;
    // An empty address counts as 0. When this returns false, s already holds the new time and
    // port.
    if (!cell(Address).empty() && !parseInt(cell(Address), s.address))
        return false;
    s.id.reset();
    std::uint32_t id = 0;
    if (parseInt(cell(Id), id))
        s.id = id;
    const Column temps[] = { Ch1Temp, Ch2Temp, ModuleTemp };
    const Column raws[] = { Ch1Raw, Ch2Raw, ModuleRaw };
    Reading* readings[] = { &s.ch1, &s.ch2, &s.module };
    for (int k = 0; k < 3; ++k) {
        Reading& r = *readings[k];
        r = Reading();
        std::int16_t raw = 0;
        const std::string_view temp = cell(temps[k]);
        // The raw value wins over the temperature cell, which is used only when no raw number can
        // be read; if that fits neither form, the Reading stays empty.
        if (parseInt(cell(raws[k]), raw)) {
            r = Reading::fromRaw(raw);
        } else if (temp == "open" || temp == "错误") {
            r = Reading::fromRaw(static_cast<std::int16_t>(device::SensorErrorValue));
        } else if (const auto v = device::parseNumber(temp); v && std::fabs(*v) < 3276.8) {
            // Tenths are rounded, not cut off, since a value such as 25.3 has no exact double: it
            // gives 253.
            r = Reading::fromRaw(static_cast<std::int16_t>(std::lround(*v * 10)));
        }
    }
    // A log without a status column gives "ok" for each row, while an empty cell in one that has
    // the column stays empty.
    s.status = m_index[Status] >= 0 ? std::string(cell(Status)) : std::string(status::Ok);
    s.error.clear();
    s.responseMs.reset();
    int ms = 0;
    if (parseInt(cell(ResponseMs), ms))
        s.responseMs = ms;
    return true;
}

} // namespace vt58::record::csv
