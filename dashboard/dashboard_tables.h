// The store's rows as the dashboard's JSON tables: each table has a fixed
// list of columns, which is also the CSV export's header.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store_read.h"

extern const std::vector<std::string> kRoundColumns;
extern const std::vector<std::string> kBoardColumns;
extern const std::vector<std::string> kYieldColumns;
extern const std::vector<std::string> kParetoColumns;
extern const std::vector<std::string> kParetoByPortColumns;

nlohmann::json RoundJson(const StoreRoundRow &round);
nlohmann::json BoardJson(const StoreBoardRow &board);
nlohmann::json YieldJson(const StoreYieldRow &row);
nlohmann::json ParetoJson(const StoreParetoRow &row, bool byPort);

// {"columns": [...], "rows": [...]}
nlohmann::json TableJson(const std::vector<std::string> &columns, nlohmann::json rows);

// The live view: the rounds running or ended within the last minutes, each
// with a tile per board (its latest phase, and its record once it is in).
nlohmann::json LiveRoundJson(const StoreLiveRound &live, const std::vector<StoreBoardRow> &records);
