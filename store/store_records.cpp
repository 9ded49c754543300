/*
 * Builds the JSON records for rounds, boards, phases, ends and heartbeats, and writes such records
 * to the database. Each record carries a "kind", by which ApplyOne picks the function that turns
 * its fields into SQL parameters through Str. ApplyRecords runs a whole list in one transaction
 * and gives up at the first failure. A round's record has to be applied before those of its
 * boards, because the summary counts take the station from the rounds table. Rounds and boards
 * that are already stored are left as they are, and a board is counted only when its row is new.
 */
#include "store_records.h"

#include "text_utf8.h"

using nlohmann::json;

namespace {

// nlohmann's dump throws on a string that is not valid UTF-8, so text from outside is converted
// before it goes into a record.
std::string Text(const std::string &bytes)
{
    return TextAsUtf8(bytes);
}

// An absent key and a JSON null both become SQL NULL. A NULL that is passed explicitly does not
// take the column's DEFAULT, so a NOT NULL column needs its key in the record. Strings are taken
// out before dump, which would put quotes around them; numbers come out as text, 42 as "42".
DbValue Str(const json &record, const char *key)
{
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_boolean())
        return std::string(it->get<bool>() ? "1" : "0");
    return it->dump();
}

DbResult ApplyRound(StoreDb *db, const json &r)
{
    // $2 fills both times of a new station; for a known one only last_seen changes and first_seen
    // stays.
    DbResult station = DbExec(db,
                              "INSERT INTO stations (name, first_seen, last_seen) VALUES ($1, $2, $2) ON CONFLICT "
                              "(name) DO UPDATE SET last_seen = excluded.last_seen",
                              {Str(r, "station"), Str(r, "started_at")});
    if (!station.ok())
        return station;
    // heartbeat_at starts out as started_at, so a new round is not taken for abandoned before its
    // first heartbeat. On a repeat DO NOTHING keeps the end, the counts and the heartbeat that
    // later records have written.
    return DbExec(db,
                  "INSERT INTO rounds (uuid, station, pid, operator, command, started_at, heartbeat_at, image_source,"
                  " image_sha256, image_bytes, version, command_line) VALUES ($1, $2, $3, $4, $5, $6, $6, $7, $8, $9,"
                  " $10, $11) ON CONFLICT (uuid) DO NOTHING",
                  {Str(r, "uuid"), Str(r, "station"), Str(r, "pid"), Str(r, "operator"), Str(r, "command"),
                   Str(r, "started_at"), Str(r, "image_source"), Str(r, "image_sha256"), Str(r, "image_bytes"),
                   Str(r, "version"), Str(r, "command_line")});
}

DbResult ApplyBoard(StoreDb *db, const json &b)
{
    DbResult inserted =
        DbExec(db,
               "INSERT INTO boards (round_uuid, board_index, port, stable_port, uid, serial, outcome, step, code,"
               " meaning, last_text, flags, started_at, ended_at, seconds, log_path, log_text, image_sha256)"
               " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18)"
               " ON CONFLICT (round_uuid, board_index) DO NOTHING",
               {Str(b, "round"), Str(b, "board_index"), Str(b, "port"), Str(b, "stable_port"), Str(b, "uid"),
                Str(b, "serial"), Str(b, "outcome"), Str(b, "step"), Str(b, "code"), Str(b, "meaning"),
                Str(b, "last_text"), Str(b, "flags"), Str(b, "started_at"), Str(b, "ended_at"), Str(b, "seconds"),
                Str(b, "log_path"), Str(b, "log_text"), Str(b, "image_sha256")});
    // Counted only when this send wrote the board, so a repeat counts nothing.
    if (!inserted.ok() || inserted.changed == 0)
        return inserted;
    // The first 13 characters are the hour: "2026-12-24T15:04:05" gives "2026-12-24T15". The
    // readers cut since the same way, and the two have to stay alike.
    const std::string ended = Str(b, "ended_at").value_or("");
    // The order is that of $1 to $8 below. A missing code becomes '' because code is part of the
    // summaries' primary key, where NULL is not allowed.
    const std::vector<DbValue> key = {
        Str(b, "round"),   ended.substr(0, 13), Str(b, "image_sha256"),      Str(b, "port"),
        Str(b, "outcome"), Str(b, "step"),      Str(b, "code").value_or(""), Str(b, "meaning")};
    // The station comes from the round's row. If that row is not there, the SELECT yields nothing
    // and no count is added, though the statement succeeds.
    DbResult by_port =
        DbExec(db,
               "INSERT INTO board_summary (station, hour, image_sha256, port, outcome, step, code,"
               " meaning, count) SELECT station, $2, $3, $4, $5, $6, $7, $8, 1 FROM rounds WHERE uuid = $1"
               " ON CONFLICT (station, hour, image_sha256, port, outcome, step, code, meaning)"
               " DO UPDATE SET count = board_summary.count + 1",
               key);
    if (!by_port.ok())
        return by_port;
    // The same count without the port: key[3] is skipped, so $4 to $7 are outcome, step, code and
    // meaning. Both summaries have to change in the same transaction as the board, or their totals
    // drift apart.
    return DbExec(db,
                  "INSERT INTO station_summary (station, hour, image_sha256, outcome, step, code, meaning, count)"
                  " SELECT station, $2, $3, $4, $5, $6, $7, 1 FROM rounds WHERE uuid = $1"
                  " ON CONFLICT (station, hour, image_sha256, outcome, step, code, meaning)"
                  " DO UPDATE SET count = station_summary.count + 1",
                  {key[0], key[1], key[2], key[4], key[5], key[6], key[7]});
}

// Adds a row for each event and changes none; StoreReadLive picks the latest one by its time.
DbResult ApplyPhase(StoreDb *db, const json &p)
{
    return DbExec(db,
                  "INSERT INTO phase_events (round_uuid, board_index, port, uid, phase, progress, progress_estimated,"
                  " at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                  {Str(p, "round"), Str(p, "board_index"), Str(p, "port"), Str(p, "uid"), Str(p, "phase"),
                   Str(p, "progress"), Str(p, "progress_estimated"), Str(p, "at")});
}

// Sets fixed values instead of adding to them, so applying the same end twice leaves the same row.
DbResult ApplyEnd(StoreDb *db, const json &e)
{
    return DbExec(
        db,
        "UPDATE rounds SET ended_at = $2, heartbeat_at = $2, boards = $3, passed = $4, failed = $5,"
        " stopped = $6 WHERE uuid = $1",
        {Str(e, "round"), Str(e, "ended_at"), Str(e, "boards"), Str(e, "passed"), Str(e, "failed"), Str(e, "stopped")});
}

DbResult ApplyHeartbeat(StoreDb *db, const json &h)
{
    // The ended_at condition keeps a heartbeat that arrives late from moving the heartbeat of a
    // finished round.
    DbResult r = DbExec(db, "UPDATE rounds SET heartbeat_at = $2 WHERE uuid = $1 AND ended_at IS NULL",
                        {Str(h, "round"), Str(h, "at")});
    if (!r.ok())
        return r;
    return DbExec(db, "UPDATE stations SET last_seen = $2 WHERE name = (SELECT station FROM rounds WHERE uuid = $1)",
                  {Str(h, "round"), Str(h, "at")});
}

// An unknown kind is reported as a refused statement would be, so ApplyRecords rolls back the
// whole list it came in.
DbResult ApplyOne(StoreDb *db, const json &record)
{
    const std::string kind = record.value("kind", "");
    if (kind == "round")
        return ApplyRound(db, record);
    if (kind == "board")
        return ApplyBoard(db, record);
    if (kind == "phase")
        return ApplyPhase(db, record);
    if (kind == "end")
        return ApplyEnd(db, record);
    if (kind == "heartbeat")
        return ApplyHeartbeat(db, record);
    DbResult unknown;
    unknown.failure = DbFailure::Refused;
    unknown.error = "unknown record kind \"" + kind + "\"";
    return unknown;
}

}  // namespace

// The round's own record names its id "uuid"; the other kinds call it "round". An empty start time
// is replaced when the record is built, not when it is applied, so a record that waits in the
// spool keeps its real time.
json RoundRecord(const StoreRound &r)
{
    return {{"kind", "round"},
            {"uuid", r.uuid},
            {"station", Text(r.station)},
            {"pid", r.pid},
            {"operator", Text(r.operator_name)},
            {"command", Text(r.command)},
            {"started_at", r.started_at.empty() ? StoreTimeNow() : Text(r.started_at)},
            {"image_source", Text(r.image_source)},
            {"image_sha256", Text(r.image_sha256)},
            {"image_bytes", r.image_bytes},
            {"version", Text(r.version)},
            {"command_line", Text(StoreScrubCommandLine(r.command_line))}};
}

json BoardRecord(const std::string &round_uuid, const StoreBoard &b)
{
    json record = {{"kind", "board"},
                   {"round", Text(round_uuid)},
                   {"board_index", b.board_index},
                   {"port", Text(b.port)},
                   {"stable_port", Text(b.stable_port)},
                   {"uid", Text(b.uid)},
                   {"serial", nullptr},
                   {"outcome", Text(b.outcome)},
                   {"step", Text(b.step)},
                   {"code", nullptr},
                   {"meaning", Text(b.meaning)},
                   {"last_text", Text(b.last_text)},
                   {"flags", Text(b.flags)},
                   {"started_at", Text(b.started_at)},
                   {"ended_at", b.ended_at.empty() ? StoreTimeNow() : Text(b.ended_at)},
                   {"seconds", b.seconds},
                   {"log_path", Text(b.log_path)},
                   {"log_text", LogTailAsUtf8(b.log_text, kStoreLogTailBytes)},
                   {"image_sha256", Text(b.image_sha256)}};
    // Both were set to null above and stay so without a value, which Str turns into NULL; a serial
    // number or code of 0 is kept as 0.
    if (b.serial)
        record["serial"] = *b.serial;
    if (b.code)
        record["code"] = *b.code;
    return record;
}

json PhaseRecord(const std::string &round_uuid, const StorePhase &p)
{
    return {{"kind", "phase"},
            {"round", Text(round_uuid)},
            {"board_index", p.board_index},
            {"port", Text(p.port)},
            {"uid", Text(p.uid)},
            {"phase", Text(p.phase)},
            {"progress", p.progress},
            {"progress_estimated", p.progress_estimated ? 1 : 0},
            {"at", p.at.empty() ? StoreTimeNow() : Text(p.at)}};
}

json RoundEndRecord(const std::string &round_uuid, const StoreRoundEnd &e)
{
    return {{"kind", "end"},
            {"round", Text(round_uuid)},
            {"ended_at", e.ended_at.empty() ? StoreTimeNow() : Text(e.ended_at)},
            {"boards", e.boards},
            {"passed", e.passed},
            {"failed", e.failed},
            {"stopped", e.stopped}};
}

json HeartbeatRecord(const std::string &round_uuid)
{
    return {{"kind", "heartbeat"}, {"round", Text(round_uuid)}, {"at", StoreTimeNow()}};
}

// A record without a kind counts as not spooled. A new kind has to be considered here as well as
// in ApplyOne.
bool RecordIsSpooled(const json &record)
{
    const std::string kind = record.value("kind", "");
    return kind == "round" || kind == "board" || kind == "end";
}

// Success is reported only once COMMIT has succeeded. The result of ROLLBACK is dropped on purpose
// of the return value: the caller gets the failure that stopped the list.
DbResult ApplyRecords(StoreDb *db, const std::vector<json> &records)
{
    DbResult result = DbBeginWrite(db);
    for (size_t i = 0; result.ok() && i < records.size(); ++i)
        result = ApplyOne(db, records[i]);
    if (!result.ok()) {
        DbExec(db, "ROLLBACK");
        return result;
    }
    return DbExec(db, "COMMIT");
}
