// The station's results store: every round, board record, phase change and
// serial number in one database, SQLite on a station or PostgreSQL for a
// whole line. The station records through these functions; none of them
// waits on the database except StoreAllocateSerial (bounded). What cannot
// be written goes to a spool file of its round and is sent later, once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The --db value: "none", an SQLite file path, or
// postgresql://USER@HOST[:PORT]/DB (also postgres://).
enum class StoreEngine {
    None,
    Sqlite,
    Postgres
};

struct StoreTarget {
    StoreEngine engine = StoreEngine::None;
    std::string sqlite_path;   // Sqlite
    std::string conninfo;      // Postgres: libpq keywords, no password
    std::string display_name;  // for messages: the path or the URI
};

constexpr const char *kStoreDefaultPath = "varnline.db";
constexpr const char *kStoreSpoolFolder = "varnline-spool";
constexpr int kStoreDefaultKeepEventsDays = 30;
constexpr size_t kStoreLogTailBytes = 256 * 1024;
constexpr int kStoreBatchMilliseconds = 250;
constexpr int kStoreAbandonedSeconds = 60;

// Parses a --db value. False with a message for a URI that holds a password
// or that libpq cannot use.
bool StoreParseTarget(const std::string &db_value, StoreTarget *target, std::string *error);

struct StoreOptions {
    std::string spool_folder = kStoreSpoolFolder;
    int keep_events_days = kStoreDefaultKeepEventsDays;
    std::optional<uint64_t> serial_first;  // seeds only a sequence not used yet
    int connect_timeout_seconds = 3;
    int busy_timeout_milliseconds = 2000;
    // Where "falling behind" / "caught up" lines go; stderr when empty.
    void (*notice)(const std::string &line) = nullptr;
};

// The records the station hands over. Text fields may hold any bytes: the
// store makes them valid UTF-8 (text_utf8.h) before they go anywhere.
struct StoreRound {
    std::string uuid;  // made by StoreBeginRound when empty
    std::string station;
    int64_t pid = 0;
    std::string operator_name;
    std::string command;     // "burn" or "uid"
    std::string started_at;  // UTC ISO 8601; now when empty
    std::string image_source;
    std::string image_sha256;
    int64_t image_bytes = 0;
    std::string version;
    std::string command_line;  // as given; passwords and tokens are removed
};

struct StoreBoard {
    int board_index = 0;
    std::string port;
    std::string stable_port;
    std::string uid;
    std::optional<uint64_t> serial;
    std::string outcome;  // "PASS", "FAIL" or "stopped"
    std::string step;
    std::optional<int> code;
    std::string meaning;
    std::string last_text;
    std::string flags;  // comma-separated: "duplicate-uid,unprogrammed-uid"
    std::string started_at;
    std::string ended_at;
    double seconds = 0;
    std::string log_path;
    std::string log_text;  // the whole log; the store keeps its last 256 KiB
    std::string image_sha256;
};

struct StorePhase {
    int board_index = 0;
    std::string port;
    std::string uid;
    std::string phase;
    int progress = 0;  // per cent
    bool progress_estimated = false;
    std::string at;  // now when empty
};

struct StoreRoundEnd {
    std::string ended_at;  // now when empty
    int boards = 0;
    int passed = 0;
    int failed = 0;
    int stopped = 0;
};

struct Store;

// Opens the store for writing. A database that cannot be reached now is no
// error (records are spooled until it can); a bad --db value, a schema that
// needs a newer VarnLine, or a role that may not create the schema is.
// Returns nullptr for --db none as well as on error (error then says why).
Store *StoreOpen(const std::string &db_value, const StoreOptions &options, std::string *error);
// Sends what is queued (bounded wait), then closes.
void StoreClose(Store *store);

// The round's UUID (the one given, or a new random one).
std::string StoreBeginRound(Store *store, const StoreRound &round);
void StoreHeartbeat(Store *store, const std::string &round_uuid);
void StorePhaseEvent(Store *store, const std::string &round_uuid, const StorePhase &event);
void StoreBoardRecord(Store *store, const std::string &round_uuid, const StoreBoard &board);
void StoreEndRound(Store *store, const std::string &round_uuid, const StoreRoundEnd &end);

// Waits until everything queued is written or spooled (bounded), for tests
// and for the end of a round. True when nothing is left in the spool.
bool StoreFlush(Store *store, int timeout_milliseconds);

// The serial number of a UID: the one it already has, or the next from the
// store's sequence. False (error says why) when the database cannot be
// reached: a number cannot be promised offline.
bool StoreAllocateSerial(Store *store, const std::string &uid, const std::string &station, uint64_t *serial,
                         std::string *error);

// Sends every spool file in folder to the database given, deleting each
// one once it is in. Returns the number of records sent, -1 on failure.
int StoreSendSpools(const std::string &db_value, const std::string &folder, std::string *error);

// Creates or migrates the schema (VarnLine db init).
bool StoreInit(const std::string &db_value, std::string *error);

// Removes passwords and tokens from a command line before it is stored.
std::string StoreScrubCommandLine(const std::string &command_line);

// UTC ISO 8601 with milliseconds: "2026-12-24T15:04:05.123Z".
std::string StoreTimeNow();
std::string StoreTimeFromUnixMilliseconds(int64_t milliseconds);
// Parses "2026-12-24", "2026-12-24T15:04", "...:05", "...Z"; false otherwise.
bool StoreTimeParse(const std::string &text, std::string *iso);
std::string StoreNewUuid();
