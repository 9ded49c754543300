/*
 * Creates the database schema, brings an older one up to date and decides whether this program may
 * write to it. The schema is a list of numbered steps; SchemaMigrate runs those above the stored
 * version, up to the target, inside one transaction. After each step ApplyMigration stores the
 * version and the oldest writer in schema_info, from which SchemaVersion and SchemaCheck read them
 * back. Version 0 stands for a database without a schema.
 */
#include "store_schema.h"

#include <cstdlib>
#include <vector>

namespace {

// The one schema. "{C}" marks text compared byte by byte (prefix look-ups
// on an index); "{SERIAL_KEY}" the serial numbers' key, which each engine
// numbers its own way (an AUTOINCREMENT key on SQLite, the sequence
// board_serial on PostgreSQL).
struct Migration {
    // Has to rise from entry to entry: the steps run in list order, and the last one run leaves
    // its number as the database's version.
    int version;
    int oldest_writer;  // the oldest writer that can still write after it
    std::vector<const char *> statements;
    // Run after the common statements of the same step, so those cannot rely on anything created
    // here.
    std::vector<const char *> postgres_only;
};

// A schema change belongs in a new entry at the end. A database that has passed a version does not
// run it again, so an edit to an old entry would reach new databases only.
const std::vector<Migration> &Migrations()
{
    static const std::vector<Migration> migrations = {
        {1,
         1,
         {
             "CREATE TABLE schema_info (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
             "CREATE TABLE stations (name TEXT PRIMARY KEY, first_seen TEXT NOT NULL, last_seen TEXT NOT NULL)",
             "CREATE TABLE rounds (uuid TEXT PRIMARY KEY, station TEXT NOT NULL, pid BIGINT NOT NULL DEFAULT 0,"
             " operator TEXT NOT NULL DEFAULT '', command TEXT NOT NULL DEFAULT 'burn', started_at TEXT NOT NULL,"
             " ended_at TEXT, heartbeat_at TEXT NOT NULL, image_source TEXT NOT NULL DEFAULT '',"
             " image_sha256 TEXT NOT NULL DEFAULT '', image_bytes BIGINT NOT NULL DEFAULT 0,"
             " version TEXT NOT NULL DEFAULT '', command_line TEXT NOT NULL DEFAULT '',"
             " boards INTEGER NOT NULL DEFAULT 0, passed INTEGER NOT NULL DEFAULT 0,"
             " failed INTEGER NOT NULL DEFAULT 0, stopped INTEGER NOT NULL DEFAULT 0)",
             "CREATE INDEX rounds_station ON rounds (station, started_at)",
             "CREATE INDEX rounds_started ON rounds (started_at)",
             "CREATE TABLE boards (round_uuid TEXT NOT NULL, board_index INTEGER NOT NULL,"
             " port TEXT NOT NULL DEFAULT '', stable_port TEXT NOT NULL DEFAULT '',"
             " uid TEXT{C} NOT NULL DEFAULT '', serial BIGINT, outcome TEXT NOT NULL, step TEXT NOT NULL DEFAULT '',"
             " code INTEGER, meaning TEXT NOT NULL DEFAULT '', last_text TEXT NOT NULL DEFAULT '',"
             " flags TEXT NOT NULL DEFAULT '', started_at TEXT NOT NULL DEFAULT '', ended_at TEXT NOT NULL DEFAULT '',"
             " seconds DOUBLE PRECISION NOT NULL DEFAULT 0, log_path TEXT NOT NULL DEFAULT '',"
             " log_text TEXT NOT NULL DEFAULT '', image_sha256 TEXT NOT NULL DEFAULT '',"
             " PRIMARY KEY (round_uuid, board_index))",
             "CREATE INDEX boards_uid ON boards (uid)",
             "CREATE INDEX boards_serial ON boards (serial)",
             "CREATE INDEX boards_ended ON boards (ended_at)",
             "CREATE TABLE serials (serial {SERIAL_KEY}, uid TEXT NOT NULL UNIQUE, station TEXT NOT NULL DEFAULT '',"
             " allocated_at TEXT NOT NULL)",
         },
         {"CREATE SEQUENCE board_serial"}},
        {2,
         1,
         {
             "CREATE TABLE phase_events (round_uuid TEXT NOT NULL, board_index INTEGER NOT NULL,"
             " port TEXT NOT NULL DEFAULT '', uid TEXT NOT NULL DEFAULT '', phase TEXT NOT NULL,"
             " progress INTEGER NOT NULL DEFAULT 0, progress_estimated INTEGER NOT NULL DEFAULT 0, at TEXT NOT NULL)",
             "CREATE INDEX phase_events_board ON phase_events (round_uuid, board_index, at)",
             "CREATE INDEX phase_events_at ON phase_events (at)",
             // Counts kept with each board record, so that yield and failure
             // queries read no boards: by station, hour, image and result, and
             // the same again by port (the fixture position), which has many
             // more rows and serves only the by-port questions.
             "CREATE TABLE station_summary (station TEXT NOT NULL, hour TEXT NOT NULL, image_sha256 TEXT NOT NULL,"
             " outcome TEXT NOT NULL, step TEXT NOT NULL, code TEXT NOT NULL, meaning TEXT NOT NULL,"
             " count BIGINT NOT NULL DEFAULT 0,"
             " PRIMARY KEY (station, hour, image_sha256, outcome, step, code, meaning))",
             "CREATE INDEX station_summary_hour ON station_summary (hour)",
             "CREATE TABLE board_summary (station TEXT NOT NULL, hour TEXT NOT NULL, image_sha256 TEXT NOT NULL,"
             " port TEXT NOT NULL, outcome TEXT NOT NULL, step TEXT NOT NULL, code TEXT NOT NULL,"
             " meaning TEXT NOT NULL, count BIGINT NOT NULL DEFAULT 0,"
             " PRIMARY KEY (station, hour, image_sha256, port, outcome, step, code, meaning))",
             "CREATE INDEX board_summary_hour ON board_summary (hour)",
             // The boards written before this version are counted once here.
             "INSERT INTO board_summary (station, hour, image_sha256, port, outcome, step, code, meaning, count)"
             " SELECT r.station, substr(b.ended_at, 1, 13), b.image_sha256, b.port, b.outcome, b.step,"
             " COALESCE(CAST(b.code AS TEXT), ''), b.meaning, COUNT(*) FROM boards b JOIN rounds r"
             " ON r.uuid = b.round_uuid GROUP BY r.station, substr(b.ended_at, 1, 13), b.image_sha256, b.port,"
             " b.outcome, b.step, COALESCE(CAST(b.code AS TEXT), ''), b.meaning",
             "INSERT INTO station_summary (station, hour, image_sha256, outcome, step, code, meaning, count)"
             " SELECT station, hour, image_sha256, outcome, step, code, meaning, SUM(count) FROM board_summary"
             " GROUP BY station, hour, image_sha256, outcome, step, code, meaning",
         },
         {}},
    };
    return migrations;
}

std::string ForEngine(std::string sql, StoreEngine engine)
{
    const auto replace = [&](const std::string &mark, const std::string &with) {
        // The search goes on behind the inserted text, so a replacement is not searched again and
        // the loop ends even if it held the mark.
        for (size_t at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at + with.size()))
            sql.replace(at, mark.size(), with);
    };
    const bool pg = engine == StoreEngine::Postgres;
    // On PostgreSQL "uid TEXT{C} NOT NULL" becomes uid TEXT COLLATE "C" NOT NULL. On SQLite the
    // mark just disappears, as its default collation compares bytes already. The range look-up in
    // StoreReadHistory depends on this order.
    replace("{C}", pg ? " COLLATE \"C\"" : "");
    // On PostgreSQL the column gets no default, so an insert has to supply the number itself.
    replace("{SERIAL_KEY}", pg ? "BIGINT PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT");
    return sql;
}

// A failed query, a missing row, NULL and text that is no number all give 0, which SchemaVersion
// passes on as "no schema".
int InfoNumber(StoreDb *db, const char *key)
{
    const DbResult r = DbExec(db, "SELECT value FROM schema_info WHERE key = $1", {std::string(key)});
    if (!r.ok() || r.rows.empty() || !r.rows[0][0])
        return 0;
    return std::atoi(r.rows[0][0]->c_str());
}

bool SchemaTableExists(StoreDb *db)
{
    // On PostgreSQL only the current schema is searched, which is where an unqualified CREATE
    // TABLE puts its tables. A schema_info in another schema of the same database does not count.
    const char *sql = db->engine == StoreEngine::Postgres
                          ? "SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() AND "
                            "table_name = 'schema_info'"
                          : "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_info'";
    const DbResult r = DbExec(db, sql);
    return r.ok() && !r.rows.empty();
}

std::string NewerWriterMessage(StoreDb *db, int oldest_writer)
{
    return db->name + ": the database holds schema version " + std::to_string(SchemaVersion(db)) +
           ", which needs a VarnLine that knows version " + std::to_string(oldest_writer) +
           " or later (this one knows " + std::to_string(kStoreSchemaVersion) + "): update VarnLine";
}

constexpr const char *kOwnerAdvice = "run VarnLine db init as the database owner";

// Has to run inside the transaction that SchemaMigrate opens. On false some of the statements may
// already have taken effect, and the caller has to roll them back.
bool ApplyMigration(StoreDb *db, const Migration &m, std::string *error)
{
    std::vector<const char *> all = m.statements;
    if (db->engine == StoreEngine::Postgres)
        all.insert(all.end(), m.postgres_only.begin(), m.postgres_only.end());
    for (const char *statement : all) {
        const DbResult r = DbExec(db, ForEngine(statement, db->engine));
        if (!r.ok()) {
            *error = r.failure == DbFailure::Privilege
                         ? db->name + ": this role may not create the schema: " + kOwnerAdvice
                         : db->name + ": schema version " + std::to_string(m.version) + ": " + r.error;
            return false;
        }
    }
    const char *upsert = "INSERT INTO schema_info (key, value) VALUES ($1, $2) ON CONFLICT (key) DO UPDATE SET value = "
                         "excluded.value";
    // Step 1 creates schema_info itself, so the table exists by now; from step 2 on the upsert
    // replaces the old values.
    const DbResult v = DbExec(db, upsert, {std::string("version"), std::to_string(m.version)});
    const DbResult w = DbExec(db, upsert, {std::string("oldest_writer"), std::to_string(m.oldest_writer)});
    // The first error is preferred: on PostgreSQL a failed statement makes the next ones in the
    // transaction fail too, and their message would hide the cause.
    if (!v.ok() || !w.ok()) {
        *error = db->name + ": " + (v.ok() ? w.error : v.error);
        return false;
    }
    return true;
}

}  // namespace

int SchemaVersion(StoreDb *db)
{
    // The table is looked for first, because on PostgreSQL a query on a missing table would abort
    // the transaction that SchemaMigrate has open.
    return SchemaTableExists(db) ? InfoNumber(db, "version") : 0;
}

// A newer schema is accepted as long as its oldest_writer is not above the version known here. For
// a program that knows version 2, a database at version 3 with oldest_writer 1 passes, one with
// oldest_writer 3 is refused, and one at version 1 has to be migrated first.
bool SchemaCheck(StoreDb *db, std::string *error)
{
    const int version = SchemaVersion(db);
    if (version == 0) {
        *error = db->name + ": the database has no VarnLine schema yet: " + kOwnerAdvice;
        return false;
    }
    const int oldest_writer = InfoNumber(db, "oldest_writer");
    if (oldest_writer > kStoreSchemaVersion) {
        *error = NewerWriterMessage(db, oldest_writer);
        return false;
    }
    if (version < kStoreSchemaVersion) {
        *error = db->name + ": the database holds schema version " + std::to_string(version) + ", older than " +
                 std::to_string(kStoreSchemaVersion) + ": " + kOwnerAdvice;
        return false;
    }
    return true;
}

bool SchemaMigrate(StoreDb *db, int target_version, std::string *error)
{
    const DbResult begin = DbBeginWrite(db);
    if (!begin.ok()) {
        *error = db->name + ": " + begin.error;
        return false;
    }
    // Two stations that connect to a new database at once migrate it once.
    if (db->engine == StoreEngine::Postgres)
        DbExec(db, "SELECT pg_advisory_xact_lock(7346712)");
    // Read only after the lock is held, so a station that had to wait sees the version the other
    // one has committed and skips those steps. The lock ends with the transaction.
    const int version = SchemaVersion(db);
    const int oldest_writer = version > 0 ? InfoNumber(db, "oldest_writer") : 0;
    bool ok = true;
    if (oldest_writer > kStoreSchemaVersion) {
        *error = NewerWriterMessage(db, oldest_writer);
        ok = false;
    }
    // A new database, at version 0, runs steps 1 and 2 for target 2; one at version 1 runs only
    // step 2. A target at or below the stored version runs nothing and is no error. After a
    // failure ok skips the remaining steps.
    for (const Migration &m : Migrations())
        if (ok && m.version > version && m.version <= target_version)
            ok = ApplyMigration(db, m, error);
    // Both engines can roll back CREATE TABLE, so a failed step leaves the database at the version
    // it had before.
    DbExec(db, ok ? "COMMIT" : "ROLLBACK");
    return ok;
}
