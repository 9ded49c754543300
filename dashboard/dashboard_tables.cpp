/*
 * Turns store rows into nlohmann JSON for the dashboard's tables and its live view. A row function
 * builds one object per row, and TableJson pairs the finished rows with the column list that names
 * their keys. Lists and keys are separate literals, so a column renamed on one side must be
 * renamed on the other too. LiveRoundJson works apart from the lists: it nests board tiles in a
 * round's object and merges the boards' records into them.
 */
#include "dashboard_tables.h"

#include <cmath>

using nlohmann::json;

// RoundJson also writes "pid", which this list leaves out: it is in the row objects but not among
// the named columns.
const std::vector<std::string> kRoundColumns = {
    "uuid",         "station",      "operator",    "command", "started_at", "ended_at", "heartbeat_at", "abandoned",
    "image_source", "image_sha256", "image_bytes", "boards",  "passed",     "failed",   "stopped",      "version"};
const std::vector<std::string> kBoardColumns = {"round_uuid", "board_index",  "station", "port",       "stable_port",
                                                "uid",        "serial",       "outcome", "step",       "code",
                                                "meaning",    "last_text",    "flags",   "started_at", "ended_at",
                                                "seconds",    "image_sha256", "log_path"};
const std::vector<std::string> kYieldColumns = {"key", "passed", "failed", "stopped", "total", "yield_percent"};
const std::vector<std::string> kParetoColumns = {"step", "code", "meaning", "count"};
const std::vector<std::string> kParetoByPortColumns = {"port", "count"};

namespace {

// An empty optional becomes an explicit null, so the key stays in the object whether or not the
// value is known.
template <typename T>
json OrNull(const std::optional<T> &value)
{
    return value ? json(*value) : json(nullptr);
}

}  // namespace

json RoundJson(const StoreRoundRow &round)
{
    return {{"uuid", round.uuid},
            {"station", round.station},
            {"pid", round.pid},
            {"operator", round.operator_name},
            {"command", round.command},
            {"started_at", round.started_at},
            {"ended_at", OrNull(round.ended_at)},
            {"heartbeat_at", round.heartbeat_at},
            {"abandoned", round.abandoned},
            {"image_source", round.image_source},
            {"image_sha256", round.image_sha256},
            {"image_bytes", round.image_bytes},
            {"boards", round.boards},
            {"passed", round.passed},
            {"failed", round.failed},
            {"stopped", round.stopped},
            {"version", round.version}};
}

json BoardJson(const StoreBoardRow &board)
{
    return {{"round_uuid", board.round_uuid},
            {"board_index", board.board_index},
            {"station", board.station},
            {"port", board.port},
            {"stable_port", board.stable_port},
            {"uid", board.uid},
            {"serial", OrNull(board.serial)},
            {"outcome", board.outcome},
            {"step", board.step},
            {"code", OrNull(board.code)},
            {"meaning", board.meaning},
            {"last_text", board.last_text},
            {"flags", board.flags},
            {"started_at", board.started_at},
            {"ended_at", board.ended_at},
            {"seconds", board.seconds},
            {"image_sha256", board.image_sha256},
            {"log_path", board.log_path}};
}

json YieldJson(const StoreYieldRow &row)
{
    // Stopped boards were not burnt to the end: the yield counts the rest.
    int64_t decided = row.passed + row.failed;
    // With no board decided the yield is 0.0, which avoids a division by zero. With 2 passed, 1
    // failed and 4 stopped, decided is 3 and percent about 66.667; it is rounded as 666.67 to 667
    // and sent as 66.7.
    double percent = decided ? 100.0 * static_cast<double>(row.passed) / static_cast<double>(decided) : 0.0;
    return {{"key", row.key},         {"passed", row.passed}, {"failed", row.failed},
            {"stopped", row.stopped}, {"total", row.total},   {"yield_percent", std::round(percent * 10) / 10}};
}

// The two shapes match kParetoByPortColumns and kParetoColumns, so byPort has to agree with the
// column list given to TableJson.
json ParetoJson(const StoreParetoRow &row, bool byPort)
{
    if (byPort)
        return {{"port", row.port}, {"count", row.count}};
    return {{"step", row.step}, {"code", OrNull(row.code)}, {"meaning", row.meaning}, {"count", row.count}};
}

json TableJson(const std::vector<std::string> &columns, json rows)
{
    return {{"columns", columns}, {"rows", std::move(rows)}};
}

json LiveRoundJson(const StoreLiveRound &live, const std::vector<StoreBoardRow> &records)
{
    json tiles = json::array();
    for (const StoreLiveBoard &board : live.boards) {
        json tile = {{"board_index", board.board_index},
                     {"port", board.port},
                     {"uid", board.uid},
                     {"phase", board.phase},
                     {"progress", board.progress},
                     {"progress_estimated", board.progress_estimated},
                     {"phase_at", board.at},
                     {"outcome", OrNull(board.outcome)}};
        // A record is matched by board_index and overrides the live outcome. The step, code,
        // meaning and seconds keys exist on a tile once a record matched, so a reader must allow
        // for their absence. Should two records carry the same index, the later one wins.
        for (const StoreBoardRow &record : records) {
            if (record.board_index != board.board_index)
                continue;
            tile["outcome"] = record.outcome;
            tile["step"] = record.step;
            tile["code"] = OrNull(record.code);
            tile["meaning"] = record.meaning;
            tile["seconds"] = record.seconds;
            // The live UID is kept when there is one; the record's fills the gap when the live row
            // has none.
            if (tile["uid"].get_ref<const std::string &>().empty())
                tile["uid"] = record.uid;
        }
        tiles.push_back(std::move(tile));
    }
    json round = RoundJson(live.round);
    // The abandoned flag goes out a second time under the name the live view uses.
    round["silent"] = live.round.abandoned;
    round["tiles"] = std::move(tiles);
    return round;
}
