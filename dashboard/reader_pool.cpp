/*
 * Lends store connections to concurrent reads and keeps the good ones for reuse. WithReader takes
 * an idle connection or opens one, runs the read, then puts the connection back or closes it. The
 * pool's mutex guards the idle list and is not held while a read runs, so the pool grows with the
 * number of reads going on at once.
 */
#include "reader_pool.h"

#include "store_db.h"
#include "store_read.h"

StoreDb *OpenDashboardReader(const std::string &db, std::string *error)
{
    StoreDb *reader = StoreOpenReader(db, error);
    if (!reader)
        return nullptr;
    // A page's query that hangs would hold a server thread: bounded.
    const std::vector<std::string> settings =
        reader->engine == StoreEngine::Postgres
            ? std::vector<std::string>{"SET default_transaction_read_only = on", "SET statement_timeout = 10000"}
            : std::vector<std::string>{"PRAGMA query_only = ON"};
    // These settings last for the session, so a connection taken from the pool needs no second
    // round of them.
    for (const std::string &setting : settings) {
        DbResult result = DbExec(reader, setting);
        if (!result.ok()) {
            *error = "cannot make the store connection read-only: " + result.error;
            StoreCloseReader(reader);
            return nullptr;
        }
    }
    return reader;
}

bool WithReader(ReaderPool *pool, const std::function<bool(StoreDb *, std::string *)> &read, std::string *error)
{
    StoreDb *reader = nullptr;
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        if (!pool->idle.empty()) {
            reader = pool->idle.back();
            pool->idle.pop_back();
        }
    }
    if (!reader)
        reader = OpenDashboardReader(pool->db, error);
    if (!reader)
        return false;
    // Any false from read costs the connection, whatever the reason, and the next call may open a
    // new one.
    if (!read(reader, error)) {
        StoreCloseReader(reader);
        return false;
    }
    std::lock_guard<std::mutex> lock(pool->mutex);
    pool->idle.push_back(reader);
    return true;
}

// Closes the idle connections. Call it once no read is under way: a borrowed one would be put back
// afterwards and stay open.
void CloseReaderPool(ReaderPool *pool)
{
    std::lock_guard<std::mutex> lock(pool->mutex);
    for (StoreDb *reader : pool->idle)
        StoreCloseReader(reader);
    pool->idle.clear();
}
