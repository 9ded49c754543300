/*
 * Answers whether a record exists by selecting a constant for its key and looking for a row.
 */
#include "record_lookup.h"

#include "store_db.h"

namespace {

// The return value tells whether the query ran, and *found whether it gave a row. On failure
// *found is left as it was, so check the return value first.
bool AnyRow(StoreDb *db, const std::string &sql, const std::vector<DbValue> &params, bool *found, std::string *error)
{
    DbResult result = DbExec(db, sql, params);
    if (!result.ok()) {
        *error = result.error;
        return false;
    }
    *found = !result.rows.empty();
    return true;
}

}  // namespace

bool RoundExists(StoreDb *db, const std::string &uuid, bool *found, std::string *error)
{
    return AnyRow(db, "SELECT 1 FROM rounds WHERE uuid = $1", {uuid}, found, error);
}

bool BoardExists(StoreDb *db, const std::string &uuid, int boardIndex, bool *found, std::string *error)
{
    // The index is passed as text, and the CAST makes it a number again for the comparison.
    return AnyRow(db, "SELECT 1 FROM boards WHERE round_uuid = $1 AND board_index = CAST($2 AS INTEGER)",
                  {uuid, std::to_string(boardIndex)}, found, error);
}
