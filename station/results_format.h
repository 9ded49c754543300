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
// Aligned columns: port, UID, result, step, code, meaning, seconds, log.
std::string ResultTable(const std::vector<BoardResult> &results);
// "3 passed, 1 failed, 0 stopped"
std::string ResultSummary(const std::vector<BoardResult> &results);
