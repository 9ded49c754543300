// The station's side of the results store: the session's store opened
// once, each round begun and kept alive by a heartbeat, its phase changes,
// board records and end handed over, and serial numbers asked for. None of
// it waits for the database: records are queued (store.h), and a serial
// number is allocated on a thread of its own and taken when it is there.
// The Windows station has no store yet: round_store_none.cpp does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board_result.h"
#include "station_options.h"

struct RoundStore;

// A heartbeat this often while a round runs; a minute without one marks a
// round abandoned.
constexpr int64_t kHeartbeatEveryMs = 5000;
// The meaning of a board that needs a serial number the store cannot give.
constexpr const char *kNoSerialMeaning = "no serial number: the store cannot be reached";

// Sends the spools left by earlier sessions, then opens the store of
// --db (nullptr for none). False, with the reason, for a usage or set-up
// error: a bad --db value, a schema that needs a newer VarnLine.
bool OpenRoundStore(const StationOptions &options, const std::string &commandLine, RoundStore **store,
                    std::string *error);
// Sends what is queued (bounded), then closes.
void CloseRoundStore(RoundStore *store);

// What a round tells the store, in the order it happens.
void StoreRoundBegins(RoundStore *store, const RoundInfo &info, const std::string &version);
void StoreHeartbeatIfDue(RoundStore *store, int64_t nowMs);
void StoreBoardPhase(RoundStore *store, int boardNumber, const std::string &port, const std::string &uid,
                     const std::string &phase, int percent, bool estimated);
void StoreBoardFinished(RoundStore *store, int boardNumber, const BoardResult &result, const std::string &logText,
                        const std::string &imageSha256);
void StoreRoundEnds(RoundStore *store, const std::vector<BoardResult> &results);

// Serial numbers: asked for a board, answered later, never waited for.
struct SerialAnswer {
    int boardNumber = 0;
    bool given = false;
    uint64_t serial = 0;
    std::string error;  // why not, when not given
};
void AskSerial(RoundStore *store, int boardNumber, const std::string &uid);
// The answers that have come since the last call.
std::vector<SerialAnswer> TakeSerialAnswers(RoundStore *store);

// The store's own lines ("falling behind", "caught up") since the last
// call, for the screen.
std::vector<std::string> TakeStoreNotices();
