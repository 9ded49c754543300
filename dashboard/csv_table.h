// A dashboard table as CSV for a spreadsheet.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// One header line with the columns, then a line per row (a JSON object;
// a missing or null field is empty). Text that a spreadsheet would run as a
// formula (starting with = + - @, a tab or a carriage return) gets a
// leading single quote; numbers are written as they are.
std::string CsvFromRows(const std::vector<std::string> &columns, const nlohmann::json &rows);

// One field: quoted when it holds a comma, a quote or a line end.
std::string CsvCell(const nlohmann::json &value);
