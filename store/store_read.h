// Reading the results store: the query commands and the dashboard. A reader
// opens the database read-only (on PostgreSQL it should log in as the
// read-only role; on SQLite the connection is query_only, which still lets
// it read a database the station is writing in WAL mode).
#pragma once

#include "store.h"

#include <optional>
#include <string>
#include <vector>

struct StoreDb;

StoreDb *StoreOpenReader(const std::string &db_value, std::string *error);
void StoreCloseReader(StoreDb *db);

struct StoreRoundRow {
    std::string uuid, station;
    int64_t pid = 0;
    std::string operator_name, command, started_at;
    std::optional<std::string> ended_at;
    std::string heartbeat_at, image_source, image_sha256;
    int64_t image_bytes = 0;
    std::string version, command_line;
    int boards = 0, passed = 0, failed = 0, stopped = 0;
    bool abandoned = false;  // no end and no heartbeat for a minute
};

struct StoreBoardRow {
    std::string round_uuid;
    int board_index = 0;
    std::string station;  // of the round
    std::string port, stable_port, uid;
    std::optional<uint64_t> serial;
    std::string outcome, step;
    std::optional<int> code;
    std::string meaning, last_text, flags, started_at, ended_at;
    double seconds = 0;
    std::string log_path, image_sha256;
};

struct StoreYieldRow {
    std::string key;  // station, hour ("2026-12-24T15"), image SHA-256 or port
    int64_t passed = 0, failed = 0, stopped = 0, total = 0;
};

struct StoreParetoRow {
    std::string step;
    std::optional<int> code;
    std::string meaning;
    std::string port;  // for the by-port Pareto; empty otherwise
    int64_t count = 0;
};

struct StoreLiveBoard {
    int board_index = 0;
    std::string port, uid, phase;
    int progress = 0;
    bool progress_estimated = false;
    std::string at;
    std::optional<std::string> outcome;  // once the board's record is in
};

struct StoreLiveRound {
    StoreRoundRow round;
    std::vector<StoreLiveBoard> boards;
};

// All false returns carry an error; an empty result is no error.

// Every burn of a board, newest first: key matches a UID or a serial
// number, exactly or as a prefix.
bool StoreReadHistory(StoreDb *db, const std::string &key, int limit, std::vector<StoreBoardRow> *rows,
                      std::string *error);
// Rounds newest first; station and since may be empty (all).
bool StoreReadRounds(StoreDb *db, const std::string &station, const std::string &since, int limit,
                     std::vector<StoreRoundRow> *rows, std::string *error);
enum class StoreYieldBy {
    Station,
    Hour,
    Image,
    Port
};
bool StoreParseYieldBy(const std::string &text, StoreYieldBy *by);
// From the summary rows, never the boards; since is an ISO time.
bool StoreReadYield(StoreDb *db, StoreYieldBy by, const std::string &since, std::vector<StoreYieldRow> *rows,
                    std::string *error);
// Failures (FAIL and stopped) by step, code and meaning, most first; with
// by_port each row is one port and its count.
bool StoreReadPareto(StoreDb *db, bool by_port, const std::string &since, std::vector<StoreParetoRow> *rows,
                     std::string *error);
// Rounds without an end (abandoned ones marked) and their boards' latest
// phase; rounds ended within recent_seconds are included too.
bool StoreReadLive(StoreDb *db, int recent_seconds, std::vector<StoreLiveRound> *rounds, std::string *error);
bool StoreReadRound(StoreDb *db, const std::string &uuid, StoreRoundRow *round, std::vector<StoreBoardRow> *boards,
                    std::string *error);
bool StoreReadBoardLog(StoreDb *db, const std::string &round_uuid, int board_index, std::string *log_text,
                       std::string *error);
// Today's start (UTC midnight) as an ISO time, the queries' default.
std::string StoreTodayStart();
