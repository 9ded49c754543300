#include "csv_table.h"

namespace {

bool LooksLikeFormula(const std::string &text)
{
    return !text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos;
}

std::string Quoted(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string CsvCell(const nlohmann::json &value)
{
    if (value.is_null())
        return "";
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        return Quoted(LooksLikeFormula(text) ? "'" + text : text);
    }
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    if (value.is_number())
        return value.dump();
    return Quoted(value.dump());
}

std::string CsvFromRows(const std::vector<std::string> &columns, const nlohmann::json &rows)
{
    std::string csv;
    for (size_t i = 0; i < columns.size(); ++i)
        csv += (i ? "," : "") + Quoted(columns[i]);
    csv += "\r\n";
    for (const nlohmann::json &row : rows) {
        for (size_t i = 0; i < columns.size(); ++i) {
            auto field = row.find(columns[i]);
            csv += (i ? "," : "") + (field == row.end() ? std::string() : CsvCell(*field));
        }
        csv += "\r\n";
    }
    return csv;
}
