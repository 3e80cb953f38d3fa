/*
 * Formats records as table lines, JSON or CSV. A Cell carries its plain text and its finished
 * JSON, so RecordWriter only joins cells. The constructor writes the opening, write adds records,
 * and finish must follow the last one, as nothing else closes a JSON array.
 */
#include "Records.h"

#include "Values.h"

namespace vt58::ctl {

Cell Cell::string(std::string name, std::string text)
{
    // Made before the return moves text away.
    std::string json = jsonString(text);
    return { std::move(name), std::move(text), std::move(json) };
}

Cell Cell::number(std::string name, std::optional<long long> value)
{
    if (!value)
        return { std::move(name), "", "null" };
    return { std::move(name), std::to_string(*value), std::to_string(*value) };
}

RecordWriter::RecordWriter(
    std::ostream& out, Format format, JsonShape shape, const std::vector<std::string>& columns, TableLines table)
    : m_out(out)
    , m_format(format)
    , m_shape(shape)
    , m_table(std::move(table))
{
    if (m_format == Format::Csv) {
        std::string header;
        for (const auto& c : columns)
            header += (header.empty() ? "" : ",") + csvCell(c);
        m_out << header << "\n";
    } else if (m_format == Format::Json && m_shape == JsonShape::Array) {
        m_out << "[";
    }
}

void RecordWriter::write(const Record& record)
{
    std::string text;
    switch (m_format) {
    case Format::Table:
        text = m_table(record);
        break;
    case Format::Json:
        // The separator goes before each array element but the first, which gives "[{...},
        // {...}]".
        text = m_shape == JsonShape::Array && !m_first ? ", {" : "{";
        for (std::size_t i = 0; i < record.size(); ++i)
            text += (i ? ", " : "") + jsonString(record[i].name) + ": " + record[i].json;
        text += m_shape == JsonShape::Array ? "}" : "}\n";
        break;
    case Format::Csv:
        // Cells go out in record order and their names are not checked, so that order must match
        // the columns given to the constructor.
        for (std::size_t i = 0; i < record.size(); ++i)
            text += (i ? "," : "") + csvCell(record[i].text);
        text += "\n";
        break;
    }
    m_first = false;
    m_out << text;
}

void RecordWriter::finish()
{
    if (m_format == Format::Json && m_shape == JsonShape::Array)
        m_out << "]\n";
}

} // namespace vt58::ctl
