/*
 * Has the database generate the rows from a running number g, with SQL built for the engine in
 * use. Each chunk of the range goes through three inserts: rounds, boards and the hourly board
 * summary. The last repeats the expressions of the boards insert instead of reading that table, so
 * change both together. Station totals are summed at the end.
 */
#include "synthetic_records.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

bool LoadSyntheticRecords(StoreDb *db, long from, long to)
{
    const bool pg = db->engine == StoreEngine::Postgres;
    // One clock reading serves all statements, so a board's row and its summary hour agree: g =
    // 3600 lies 1692 s back.
    const std::string now = std::to_string(std::time(nullptr));
    const std::string series = pg ? "generate_series($1::bigint, $2::bigint - 1) AS s(g)" : "seq";
    // Both series stop at $2 - 1: 0 and 3 give 0, 1, 2. The recursive form emits $1 untested, so
    // the range must not be empty.
    const std::string with = pg ? ""
                                : "WITH RECURSIVE seq(g) AS (SELECT CAST($1 AS INTEGER) UNION ALL SELECT g + 1 FROM "
                                  "seq WHERE g < CAST($2 AS INTEGER) - 1) ";
    const std::string at =
        pg ? "to_char(to_timestamp(" + now + " - g * 0.47) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"
           : "strftime('%Y-%m-%dT%H:%M:%fZ', " + now + " - g * 0.47, 'unixepoch')";
    const std::string uid =
        pg ? "md5(g::text)" : "printf('%08x%08x%016x', (g * 2654435761) % 4294967296, g, g * 40503)";
    // One row per 32 boards, made at the round's first g. A from inside a round, such as 10, loads
    // boards of round-0 without its row.
    const std::string sql_rounds =
        with +
        "INSERT INTO rounds (uuid, station, command, started_at, heartbeat_at, ended_at, image_sha256, boards)"
        " SELECT 'round-' || (g / 32), 'station-' || ((g / 32) % 8), 'burn', " +
        at + ", " + at + ", " + at + ", 'image-' || ((g / 100000) % 4), 32 FROM " + series + " WHERE g % 32 = 0";
    const std::string sql_boards =
        with +
        "INSERT INTO boards (round_uuid, board_index, port, stable_port, uid, serial, outcome, step, code,"
        " meaning, started_at, ended_at, seconds, image_sha256) SELECT 'round-' || (g / 32), g % 32,"
        " '/dev/ttyUSB' || (g % 32), '', " +
        uid +
        ", g, CASE WHEN g % 20 = 7 THEN 'FAIL' ELSE 'PASS' END,"
        " CASE WHEN g % 20 = 7 THEN 'result' ELSE 'done' END, CASE WHEN g % 20 = 7 THEN -5 END,"
        " CASE WHEN g % 20 = 7 THEN 'the image reported a failure' ELSE '' END, " +
        at + ", " + at + ", 4.5, 'image-' || ((g / 100000) % 4) FROM " + series;
    // An hour can span two chunks, so a conflict adds up: 5 boards, then 3, make 8. A passing
    // board's NULL code becomes '' here, because NULL keys do not count as equal in a conflict.
    const std::string sql_summary =
        with +
        "INSERT INTO board_summary (station, hour, image_sha256, port, outcome, step, code, meaning, count)"
        " SELECT station, hour, image, port, outcome, step, code, meaning, COUNT(*) FROM (SELECT 'station-' ||"
        " ((g / 32) % 8) AS station, substr(" +
        at +
        ", 1, 13) AS hour, 'image-' || ((g / 100000) % 4) AS"
        " image, '/dev/ttyUSB' || (g % 32) AS port, CASE WHEN g % 20 = 7 THEN 'FAIL' ELSE 'PASS' END AS"
        " outcome, CASE WHEN g % 20 = 7 THEN 'result' ELSE 'done' END AS step, CASE WHEN g % 20 = 7 THEN '-5'"
        " ELSE '' END AS code, CASE WHEN g % 20 = 7 THEN 'the image reported a failure' ELSE '' END AS"
        " meaning FROM " +
        series +
        ") AS t WHERE true GROUP BY station, hour, image, port, outcome, step, code,"
        " meaning ON CONFLICT (station, hour, image_sha256, port, outcome, step, code, meaning)"
        " DO UPDATE SET count = board_summary.count + excluded.count";
    // The sum covers the whole of board_summary, earlier loads included, so a conflict replaces
    // the count; adding would count boards twice.
    const std::string sql_station =
        "INSERT INTO station_summary (station, hour, image_sha256, outcome, step, code, meaning, count) SELECT"
        " station, hour, image_sha256, outcome, step, code, meaning, SUM(count) FROM board_summary GROUP BY station,"
        " hour, image_sha256, outcome, step, code, meaning ON CONFLICT (station, hour, image_sha256, outcome, step,"
        " code, meaning) DO UPDATE SET count = excluded.count";
    constexpr long kChunk = 500000;
    for (long lo = from; lo < to; lo += kChunk) {
        const std::vector<DbValue> range = {std::to_string(lo), std::to_string(std::min(to, lo + kChunk))};
        // Each statement commits by itself, so a failure keeps what the earlier ones loaded.
        for (const std::string *sql : {&sql_rounds, &sql_boards, &sql_summary}) {
            DbBeginWrite(db);
            const DbResult r = DbExec(db, *sql, range);
            DbExec(db, "COMMIT");
            if (!r.ok()) {
                std::fprintf(stderr, "load: %s\n", r.error.c_str());
                return false;
            }
        }
    }
    DbExec(db, "DELETE FROM station_summary");
    const DbResult r = DbExec(db, sql_station);
    DbExec(db, pg ? "VACUUM ANALYZE" : "ANALYZE");
    return r.ok();
}
