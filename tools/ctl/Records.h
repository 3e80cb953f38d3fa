#pragma once
// The one writer of a command's records in the format asked for: a table of the command's own
// lines, JSON, or CSV under a header of the column names.

#include "Options.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vt58::ctl {

struct Cell {
    std::string name;
    std::string text; // as the table and CSV show it
    std::string json;

    static Cell string(std::string name, std::string text);
    // A number, or null and an empty text when there is none.
    static Cell number(std::string name, std::optional<long long> value);
};
using Record = std::vector<Cell>;

// In JSON, a command prints one object, an array of them, or one object per line as it goes.
enum class JsonShape { Object, Array, Lines };

class RecordWriter {
public:
    // The table's lines for a record, each ending in "\n"; none leaves the record out of the table.
    using TableLines = std::function<std::string(const Record&)>;

    // The CSV header and the opening of a JSON array go out at once.
    RecordWriter(
        std::ostream& out, Format format, JsonShape shape, const std::vector<std::string>& columns, TableLines table);
    void write(const Record& record);
    // Closes a JSON array.
    void finish();

private:
    std::ostream& m_out;
    Format m_format;
    JsonShape m_shape;
    TableLines m_table;
    bool m_first = true;
};

} // namespace vt58::ctl
