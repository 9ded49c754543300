// A round's results as the operator's table and as lines of the results
// files (one JSON object per line; CSV with one header line).
#pragma once

#include <string>
#include <vector>

#include "board_result.h"

std::string JsonLine(const BoardResult &result, const RoundInfo &round);
// The header goes at the top of a new or empty file only.
std::string CsvHeader();
std::string CsvLine(const BoardResult &result, const RoundInfo &round);
struct TableStyle {
    size_t width = 0;     // the terminal's columns; 0: no limit
    bool colour = false;  // PASS green, FAIL red, stopped yellow
    std::string runDir;   // log paths are shown relative to it
};

// Aligned columns: port, UID, result, step, code, meaning, what the image
// said (where an image ran), seconds, log. Too wide for style.width, the
// longest fields are shortened in the middle with "…".
std::string ResultTable(const std::vector<BoardResult> &results, const TableStyle &style = TableStyle{});

// "3 passed, 1 failed, 0 stopped"
std::string ResultSummary(const std::vector<BoardResult> &results);
