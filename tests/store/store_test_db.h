// Databases for the store tests: a fresh SQLite file, or a fresh database
// in the test cluster (fixture "postgres") with the line's three roles.
#pragma once

#include "store.h"

#include <string>

struct TestDb {
    StoreEngine engine = StoreEngine::None;
    std::string station;  // --db value the station uses
    std::string owner;    // --db value of the database owner (db init)
    std::string reader;   // --db value of the read-only role
    std::string folder;   // a fresh folder for spools and files
};

// A new empty database of that engine, on the cluster whose connection is
// in cluster_state (the shared test cluster unless given); FAILs the test
// when it cannot be made.
TestDb MakeTestDb(StoreEngine engine, const std::string &cluster_state = VARN_PG_STATE);
void DropTestDb(const TestDb &db);

// A cluster of a test's own, for tests that stop its server meanwhile
// (the shared one serves other tests at the same time).
bool StartOwnCluster(const std::string &cluster_state);
void StopOwnCluster(const std::string &cluster_state);
// Stops the server (its data kept) and starts it again.
bool PauseCluster(const std::string &cluster_state);
bool ResumeCluster(const std::string &cluster_state);

// Runs one SQL text as the owner (set-up the store itself would not do).
bool OwnerSql(const TestDb &db, const std::string &sql);
