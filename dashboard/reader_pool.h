// Read-only connections to the store shared by the server's threads: a
// request borrows one, and one that failed is closed instead of kept, so
// that a store that was stopped and started again is reached afresh.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct StoreDb;

struct ReaderPool {
    std::string db;  // the --db value
    std::mutex mutex;
    std::vector<StoreDb *> idle;
};

// Opens a read-only connection: query_only on SQLite; on PostgreSQL every
// transaction of the session read-only, whatever the role may do.
StoreDb *OpenDashboardReader(const std::string &db, std::string *error);

// Runs read with a connection. False, with the reason in *error, when no
// connection could be had or read returned false.
bool WithReader(ReaderPool *pool, const std::function<bool(StoreDb *, std::string *)> &read, std::string *error);

void CloseReaderPool(ReaderPool *pool);
