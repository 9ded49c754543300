#include "store_test_db.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

namespace {

std::map<std::string, std::string> ClusterState(const std::string &path)
{
    std::map<std::string, std::string> state;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            state[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return state;
}

std::string Uri(const std::map<std::string, std::string> &state, const std::string &role, const std::string &db)
{
    return "postgresql://" + role + "@" + state.at("PGHOST") + ":" + state.at("PGPORT") + "/" + db;
}

bool RunSql(const std::string &uri, const std::string &sql)
{
    PGconn *conn = PQconnectdb(uri.c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
        PGresult *r = PQexec(conn, sql.c_str());
        ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        if (!ok)
            ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
        PQclear(r);
    } else {
        ADD_FAILURE() << uri << ": " << PQerrorMessage(conn);
    }
    PQfinish(conn);
    return ok;
}

int Script(const char *command, const std::string &state)
{
    const std::string line = std::string(VARN_PG_CLUSTER) + " " + command + " '" + state + "'";
    return std::system(line.c_str());
}

}  // namespace

TestDb MakeTestDb(StoreEngine engine, const std::string &cluster_state)
{
    TestDb db;
    db.engine = engine;
    db.folder = MakeTempDir("/tmp/varn-store-test.");
    if (engine == StoreEngine::Sqlite) {
        db.station = db.owner = db.reader = db.folder + "/varnline.db";
        return db;
    }
    const auto state = ClusterState(cluster_state);
    if (state.count("PGPORT") == 0) {
        ADD_FAILURE() << "no test cluster in " << cluster_state << " (run through ctest: fixture postgres)";
        return db;
    }
    std::random_device random;
    const std::string name = "store_" + std::to_string(random()) + std::to_string(random() % 1000);
    const std::string owner = state.at("VARN_PG_OWNER");
    RunSql(Uri(state, owner, state.at("VARN_PG_DATABASE")),
           "CREATE DATABASE " + name + " OWNER " + owner + " ENCODING 'UTF8' TEMPLATE template0");
    // What docs/line-setup.md has the owner do once for a new database.
    RunSql(Uri(state, owner, name),
           "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT, INSERT, UPDATE ON TABLES TO " +
               state.at("VARN_PG_STATION") +
               "; ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT USAGE, SELECT, UPDATE "
               "ON SEQUENCES TO " +
               state.at("VARN_PG_STATION") + "; ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT ON TABLES TO " +
               state.at("VARN_PG_READER"));
    db.owner = Uri(state, owner, name);
    db.station = Uri(state, state.at("VARN_PG_STATION"), name);
    db.reader = Uri(state, state.at("VARN_PG_READER"), name);
    return db;
}

void DropTestDb(const TestDb &db)
{
    RemoveTree(db.folder);
}

bool StartOwnCluster(const std::string &cluster_state)
{
    return Script("start", cluster_state) == 0;
}

void StopOwnCluster(const std::string &cluster_state)
{
    Script("stop", cluster_state);
}

bool PauseCluster(const std::string &cluster_state)
{
    return Script("pause", cluster_state) == 0;
}

bool ResumeCluster(const std::string &cluster_state)
{
    return Script("resume", cluster_state) == 0;
}

bool OwnerSql(const TestDb &db, const std::string &sql)
{
    if (db.engine == StoreEngine::Postgres)
        return RunSql(db.owner, sql);
    sqlite3 *handle = nullptr;
    char *message = nullptr;
    const bool ok = sqlite3_open(db.owner.c_str(), &handle) == SQLITE_OK &&
                    sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
    if (!ok)
        ADD_FAILURE() << sql << ": " << (message ? message : sqlite3_errmsg(handle));
    sqlite3_free(message);
    sqlite3_close(handle);
    return ok;
}
