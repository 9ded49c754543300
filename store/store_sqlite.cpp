// The store on SQLite: one file in WAL mode, so readers read while the
// station writes; a busy database waits busy_timeout, then fails.
#include "store_db.h"

#include <sqlite3.h>

namespace {

// "$1" placeholders as SQLite's numbered "?1".
std::string NumberedPlaceholders(std::string sql)
{
    // "$12" becomes "?12". The scan knows nothing of SQL quoting, so a statement must not hold a
    // literal $ followed by a digit; such text belongs in a parameter.
    for (size_t at = sql.find('$'); at != std::string::npos; at = sql.find('$', at + 1))
        if (at + 1 < sql.size() && sql[at + 1] >= '0' && sql[at + 1] <= '9')
            sql[at] = '?';
    return sql;
}

// The class decides what the writer does with a record: Refused sets it aside for good, while the
// other classes keep it in the spool to be sent again. A full disk or an I/O error therefore
// counts as Unreachable.
DbFailure FailureOf(int code)
{
    // The low byte is the primary code; extended codes add detail above it. SQLITE_BUSY_SNAPSHOT
    // is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
        return DbFailure::Unreachable;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return DbFailure::Privilege;
    default:
        return DbFailure::Refused;
    }
}

}  // namespace

bool SqliteOpen(const std::string &path, bool read_only, int busy_ms, StoreDb *db, std::string *error)
{
    // Without the CREATE flag a reader fails on a missing file instead of making an empty one.
    // NOMUTEX means two threads must not use this connection at the same time.
    const int flags = SQLITE_OPEN_READWRITE | (read_only ? 0 : SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
    sqlite3 *handle = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        *error = path + ": " + (handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
        // SQLite usually returns a handle even when opening fails, and it must still be closed;
        // closing null does nothing.
        sqlite3_close(handle);
        return false;
    }
    sqlite3_busy_timeout(handle, busy_ms);
    sqlite3_extended_result_codes(handle, 1);
    db->sqlite = handle;
    // A reader needs WAL's shared memory file, so it opens read-write and is
    // kept from writing by query_only.
    const char *setup = read_only ? "PRAGMA query_only = ON" : "PRAGMA journal_mode = WAL";
    const DbResult r = SqliteExec(db, setup, {});
    if (!r.ok() || (!read_only && !SqliteExec(db, "PRAGMA synchronous = NORMAL", {}).ok())) {
        *error = path + ": " + r.error;
        SqliteClose(db);
        return false;
    }
    return true;
}

void SqliteClose(StoreDb *db)
{
    sqlite3_close(db->sqlite);
    db->sqlite = nullptr;
}

// Runs one statement with its parameters bound as text, or as NULL for an empty optional, and
// collects the rows as text. Only the first statement in sql is run.
DbResult SqliteExec(StoreDb *db, const std::string &sql, const std::vector<DbValue> &params)
{
    DbResult result;
    sqlite3_stmt *statement = nullptr;
    int rc = sqlite3_prepare_v2(db->sqlite, NumberedPlaceholders(sql).c_str(), -1, &statement, nullptr);
    for (size_t i = 0; rc == SQLITE_OK && i < params.size(); ++i) {
        const int index = static_cast<int>(i + 1);
        rc = params[i] ? sqlite3_bind_text(statement, index, params[i]->data(), static_cast<int>(params[i]->size()),
                                           SQLITE_TRANSIENT)
                       : sqlite3_bind_null(statement, index);
    }
    // Skipped when preparing or binding failed; rc then still holds that error for the check
    // below.
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(statement);
        if (rc != SQLITE_ROW)
            break;
        DbRow row;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            // The text must be fetched before its byte count, since the fetch may convert the
            // value and change its length. A null pointer here stands for SQL NULL.
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, c));
            if (text)
                row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, c))));
            else
                row.emplace_back(std::nullopt);
        }
        result.rows.push_back(std::move(row));
    }
    // SQLITE_DONE is the one successful end. The message is read before the statement is
    // finalized, while it still belongs to this error.
    if (rc != SQLITE_DONE) {
        result.failure = FailureOf(rc);
        result.error = sqlite3_errmsg(db->sqlite);
    }
    // Meaningful after INSERT, UPDATE or DELETE only; other statements leave SQLite's earlier
    // count in place.
    result.changed = sqlite3_changes(db->sqlite);
    sqlite3_finalize(statement);
    return result;
}
