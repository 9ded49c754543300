/*
 * Passes each database call on to the SQLite or PostgreSQL functions, by the engine that DbOpen
 * notes in the StoreDb. DbOpen therefore comes first.
 */
#include "store_db.h"

bool DbOpen(const StoreTarget &target, bool read_only, const StoreOptions &options, StoreDb *db, std::string *error)
{
    // Set before connecting, because PostgresOpen puts the name in its error message.
    db->engine = target.engine;
    db->name = target.display_name;
    if (target.engine == StoreEngine::Sqlite)
        return SqliteOpen(target.sqlite_path, read_only, options.busy_timeout_milliseconds, db, error);
    if (target.engine == StoreEngine::Postgres)
        return PostgresOpen(target.conninfo, options.connect_timeout_seconds, db, error);
    *error = "the store is off (--db none)";
    return false;
}

void DbClose(StoreDb *db)
{
    if (db->engine == StoreEngine::Sqlite)
        SqliteClose(db);
    if (db->engine == StoreEngine::Postgres)
        PostgresClose(db);
}

bool DbIsOpen(const StoreDb &db)
{
    return db.sqlite != nullptr || db.pg != nullptr;
}

DbResult DbExec(StoreDb *db, const std::string &sql, const std::vector<DbValue> &params)
{
    if (db->engine == StoreEngine::Sqlite && db->sqlite)
        return SqliteExec(db, sql, params);
    if (db->engine == StoreEngine::Postgres && db->pg)
        return PostgresExec(db, sql, params);
    // Unreachable tells the caller to try later, not to give the record up.
    DbResult closed;
    closed.failure = DbFailure::Unreachable;
    closed.error = "not connected";
    return closed;
}

DbResult DbBeginWrite(StoreDb *db)
{
    // SQLite's plain BEGIN takes no write lock until the first write, which could then fail as
    // busy in mid-transaction.
    return DbExec(db, db->engine == StoreEngine::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN");
}
