/*
 * Gives each UID one serial number, and gives the same number back when that UID asks again. The
 * look-up, the optional seeding of the counter and the insert run in one write transaction, so a
 * failure at any step rolls all of them back. The two engines differ in how the counter is seeded
 * and how the next number is drawn.
 */
#include "store_serial.h"

#include "store.h"

#include <cstdlib>

namespace {

// Sets the counter to start at first, only while no number has been given.
DbResult SeedCounter(StoreDb *db, uint64_t first)
{
    // With false as its third argument setval makes the next nextval return first itself, not
    // first + 1.
    if (db->engine == StoreEngine::Postgres)
        return DbExec(db,
                      "SELECT setval('board_serial', $1, false) WHERE NOT EXISTS (SELECT 1 FROM serials) AND NOT"
                      " (SELECT is_called FROM board_serial)",
                      {std::to_string(first)});
    // AUTOINCREMENT hands out seq + 1, so seq is stored one lower: first = 1000 stores 999 and the
    // next insert gets 1000.
    return DbExec(db,
                  "INSERT INTO sqlite_sequence (name, seq) SELECT 'serials', $1 WHERE NOT EXISTS (SELECT 1 FROM"
                  " sqlite_sequence WHERE name = 'serials') AND NOT EXISTS (SELECT 1 FROM serials)",
                  {std::to_string(first - 1)});
}

DbResult Allocate(StoreDb *db, const std::string &uid, const std::string &station, std::optional<uint64_t> first)
{
    // A UID that already has a number leaves here, so asking again uses up no number.
    DbResult found = DbExec(db, "SELECT serial FROM serials WHERE uid = $1", {uid});
    if (!found.ok() || !found.rows.empty())
        return found;
    if (first) {
        DbResult seeded = SeedCounter(db, *first);
        if (!seeded.ok())
            return seeded;
    }
    const char *insert = db->engine == StoreEngine::Postgres
                             ? "INSERT INTO serials (serial, uid, station, allocated_at) VALUES"
                               " (nextval('board_serial'), $1, $2, $3) RETURNING serial"
                             : "INSERT INTO serials (uid, station, allocated_at) VALUES ($1, $2, $3) RETURNING serial";
    return DbExec(db, insert, {uid, station, StoreTimeNow()});
}

}  // namespace

bool AllocateSerial(StoreDb *db, const std::string &uid, const std::string &station,
                    std::optional<uint64_t> serial_first, uint64_t *serial, std::string *error)
{
    DbResult result = DbBeginWrite(db);
    // One allocation at a time across stations: the UID look-up and the
    // seeding must not interleave with another station's.
    if (result.ok() && db->engine == StoreEngine::Postgres)
        result = DbExec(db, "SELECT pg_advisory_xact_lock(7346713)");
    if (result.ok())
        result = Allocate(db, uid, station, serial_first);
    // Copied out now because the COMMIT below replaces result and its rows.
    std::string number;
    if (result.ok() && !result.rows.empty() && result.rows[0][0])
        number = *result.rows[0][0];
    else if (result.ok()) {
        result.failure = DbFailure::Refused;
        result.error = "no number came back";
    }
    if (result.ok())
        result = DbExec(db, "COMMIT");
    if (!result.ok()) {
        // The outcome is ignored so that the message reported is the one that caused the failure.
        DbExec(db, "ROLLBACK");
        *error = db->name + ": " + result.error;
        return false;
    }
    *serial = std::strtoull(number.c_str(), nullptr, 10);
    return true;
}
