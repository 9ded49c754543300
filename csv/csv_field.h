// One field of a CSV line, as the station's results file and the dashboard's
// exports write it for a spreadsheet.
#pragma once

#include <string>

// Quoted when it holds a comma, a quote or a line end; quotes doubled.
std::string CsvField(const std::string &field);

// A text from a board, a port or an operator: as CsvField, with a leading
// single quote when a spreadsheet would run it as a formula (it starts with
// = + - @, a tab or a carriage return).
std::string CsvText(const std::string &text);
