// One connection to either engine and the few calls the store makes on it.
// SQL is written once with $1, $2 ... placeholders and every value is bound
// as a parameter (text or NULL), never spliced into the SQL.
#pragma once

#include "store.h"

#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct pg_conn;

struct StoreDb {
    StoreEngine engine = StoreEngine::None;
    sqlite3 *sqlite = nullptr;
    pg_conn *pg = nullptr;
    std::string name;  // for messages
};

using DbValue = std::optional<std::string>;
using DbRow = std::vector<DbValue>;

// Why a call failed, so that the caller can tell "try later" from "never".
enum class DbFailure {
    None,
    Unreachable,
    Refused,
    Privilege
};

struct DbResult {
    std::vector<DbRow> rows;
    long long changed = 0;  // rows inserted or updated
    DbFailure failure = DbFailure::None;
    std::string error;
    bool ok() const
    {
        return failure == DbFailure::None;
    }
};

// Opens a connection; read_only for readers. False with error on failure.
bool DbOpen(const StoreTarget &target, bool read_only, const StoreOptions &options, StoreDb *db, std::string *error);
void DbClose(StoreDb *db);
DbResult DbExec(StoreDb *db, const std::string &sql, const std::vector<DbValue> &params = {});
// Starts a write transaction that takes the write lock at once on SQLite.
DbResult DbBeginWrite(StoreDb *db);
bool DbIsOpen(const StoreDb &db);

// Engine-specific connection functions, chosen by DbOpen and DbExec.
bool SqliteOpen(const std::string &path, bool read_only, int busy_ms, StoreDb *db, std::string *error);
void SqliteClose(StoreDb *db);
DbResult SqliteExec(StoreDb *db, const std::string &sql, const std::vector<DbValue> &params);
bool PostgresOpen(const std::string &conninfo, int connect_timeout_s, StoreDb *db, std::string *error);
void PostgresClose(StoreDb *db);
DbResult PostgresExec(StoreDb *db, const std::string &sql, const std::vector<DbValue> &params);
