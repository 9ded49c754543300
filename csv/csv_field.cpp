/*
 * Writes single CSV fields: one routine quotes, the other first guards formulas and then quotes.
 */
#include "csv_field.h"

std::string CsvField(const std::string &field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CsvText(const std::string &text)
{
    bool formula = !text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos;
    // The guard goes inside the quotes: =1,2 becomes "'=1,2".
    return CsvField(formula ? "'" + text : text);
}
