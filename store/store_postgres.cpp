// The store on PostgreSQL through libpq. Connections are bounded by
// connect_timeout; a lost connection is reported as unreachable so that the
// writer spools and tries again later.
#include "store_db.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>

namespace {

// Sorts a failure into "try later" or "never". The connection is checked first, because a lost one
// often leaves no SQLSTATE to read; a missing result or state also counts as unreachable. The
// statement timeout set in PostgresOpen raises 57014, class 57, so a statement that ran too long
// is worth another try as well.
DbFailure FailureOf(PGconn *conn, const PGresult *result)
{
    if (PQstatus(conn) != CONNECTION_OK)
        return DbFailure::Unreachable;
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (!state)
        return DbFailure::Unreachable;
    // Class 08: connection; 53: resources; 57: operator intervention
    // (shut-down); 40: serialization or dead-lock, worth another try.
    if (!std::strncmp(state, "08", 2) || !std::strncmp(state, "53", 2) || !std::strncmp(state, "57", 2) ||
        !std::strncmp(state, "40", 2))
        return DbFailure::Unreachable;
    if (!std::strcmp(state, "42501"))
        return DbFailure::Privilege;
    return DbFailure::Refused;
}

// libpq ends its messages with a line feed and may spread them over several lines: "ERROR:
// a\nDETAIL: b\n" becomes "ERROR: a DETAIL: b".
std::string OneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char &c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

}  // namespace

// With these settings an idle connection whose server falls silent is given up after about 5 + 3 *
// 2 = 11 seconds, where the platform supports them.
bool PostgresOpen(const std::string &conninfo, int connect_timeout_s, StoreDb *db, std::string *error)
{
    // A server that stops answering is noticed within seconds, and no
    // statement runs without bound.
    const std::string full = conninfo + " connect_timeout=" + std::to_string(connect_timeout_s) +
                             " client_encoding=UTF8 application_name=VarnLine keepalives_idle=5"
                             " keepalives_interval=2 keepalives_count=3 tcp_user_timeout=10000"
                             " options='-c statement_timeout=30000'";
    PGconn *conn = PQconnectdb(full.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        *error = db->name + ": " + OneLine(PQerrorMessage(conn));
        // A failed attempt still returns an object that has to be freed. Its message is copied
        // above first, because it is freed along with it.
        PQfinish(conn);
        return false;
    }
    // The server's notices are not the station's to print.
    PQsetNoticeProcessor(
        conn, [](void *, const char *) {}, nullptr);
    // Set only on success, so db never holds a failed connection.
    db->pg = conn;
    return true;
}

void PostgresClose(StoreDb *db)
{
    PQfinish(db->pg);
    // With the pointer cleared, DbExec answers "not connected" instead of using a freed
    // connection.
    db->pg = nullptr;
}

DbResult PostgresExec(StoreDb *db, const std::string &sql, const std::vector<DbValue> &params)
{
    std::vector<const char *> values;
    std::vector<int> lengths;
    for (const DbValue &p : params) {
        // These pointers lead into params, which outlives the call. A null pointer sends SQL NULL;
        // an empty string stays an empty string.
        values.push_back(p ? p->c_str() : nullptr);
        lengths.push_back(p ? static_cast<int>(p->size()) : 0);
    }
    PGresult *res = PQexecParams(db->pg, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                                 lengths.data(), nullptr, 0);
    DbResult result;
    const ExecStatusType status = PQresultStatus(res);
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        for (int r = 0; r < PQntuples(res); ++r) {
            DbRow row;
            for (int c = 0; c < PQnfields(res); ++c)
                if (PQgetisnull(res, r, c))
                    row.emplace_back(std::nullopt);
                else
                    row.emplace_back(std::string(PQgetvalue(res, r, c), static_cast<size_t>(PQgetlength(res, r, c))));
            result.rows.push_back(std::move(row));
        }
        // The count is an empty string for commands such as BEGIN, which gives 0 here.
        const char *tuples = PQcmdTuples(res);
        result.changed = tuples && *tuples ? std::atoll(tuples) : 0;
    } else {
        result.failure = FailureOf(db->pg, res);
        result.error = OneLine(PQresultErrorMessage(res));
        // Without a result there is no result message, so the connection's own is used.
        if (result.error.empty())
            result.error = OneLine(PQerrorMessage(db->pg));
    }
    // Rows and messages have been copied into result by now; libpq's pointers into res end here.
    PQclear(res);
    return result;
}
