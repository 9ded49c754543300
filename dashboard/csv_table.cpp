/*
 * Turns JSON rows into CSV text, header first. Each value is written by its JSON type, and only
 * strings get the formula guard.
 */
#include "csv_table.h"

#include "csv_field.h"

std::string CsvCell(const nlohmann::json &value)
{
    if (value.is_null())
        return "";
    if (value.is_string())
        return CsvText(value.get_ref<const std::string &>());
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    // Numbers bypass the guard, so -5 stays a number.
    if (value.is_number())
        return value.dump();
    return CsvField(value.dump());
}

std::string CsvFromRows(const std::vector<std::string> &columns, const nlohmann::json &rows)
{
    std::string csv;
    for (size_t i = 0; i < columns.size(); ++i)
        csv += (i ? "," : "") + CsvField(columns[i]);
    csv += "\r\n";
    for (const nlohmann::json &row : rows) {
        for (size_t i = 0; i < columns.size(); ++i) {
            // A missing field still gets its comma, which keeps later columns under their headers.
            auto field = row.find(columns[i]);
            csv += (i ? "," : "") + (field == row.end() ? std::string() : CsvCell(*field));
        }
        csv += "\r\n";
    }
    return csv;
}
