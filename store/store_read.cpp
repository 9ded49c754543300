// The read side: each query a fixed SQL text with parameters, the same on
// both engines; yield and failures come from the summary rows.
#include "store_read.h"

#include "store_db.h"
#include "store_schema.h"

#include <chrono>
#include <cstdlib>
#include <map>

namespace {

// Turns a SQL NULL, or a column the row does not have, into an empty string, so the two look the
// same to the caller. Where NULL means something of its own, as for ended_at, serial and code of a
// board, the row functions test row[i] themselves.
std::string At(const DbRow &row, size_t i)
{
    return i < row.size() && row[i] ? *row[i] : std::string();
}

// NULL, missing and non-numeric values all give 0, because atoll stops at the first character that
// is no digit.
int64_t Number(const DbRow &row, size_t i)
{
    return std::atoll(At(row, i).c_str());
}

// Each query here goes through this right after DbExec, before its rows are used. It writes *error
// only on failure and puts the database's name in front, so the caller can return false at once.
bool Failed(const DbResult &r, StoreDb *db, std::string *error)
{
    if (r.ok())
        return false;
    *error = db->name + ": " + r.error;
    return true;
}

std::string SecondsAgo(int seconds)
{
    using namespace std::chrono;
    // The braces widen seconds to 64 bits before the multiplication. In 32 bits, 30 days would
    // overflow: 2,592,000 s * 1000 is more than 2,147,483,647.
    const int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return StoreTimeFromUnixMilliseconds(now - int64_t{seconds} * 1000);
}

// RoundFrom reads these 17 columns by position, 0 (uuid) to 16 (stopped). A column added or moved
// here has to be added or moved there as well, or values land in the wrong fields without any
// error.
constexpr const char *kRoundColumns =
    "uuid, station, pid, operator, command, started_at, ended_at, heartbeat_at, image_source, image_sha256,"
    " image_bytes, version, command_line, boards, passed, failed, stopped";

// Needs a row selected with kRoundColumns, as row[6] is read without a bounds check.
// abandoned_before is passed in, so that all rows of one listing are judged against the same
// moment.
StoreRoundRow RoundFrom(const DbRow &row, const std::string &abandoned_before)
{
    StoreRoundRow r;
    r.uuid = At(row, 0);
    r.station = At(row, 1);
    r.pid = Number(row, 2);
    r.operator_name = At(row, 3);
    r.command = At(row, 4);
    r.started_at = At(row, 5);
    if (row[6])
        r.ended_at = *row[6];
    r.heartbeat_at = At(row, 7);
    r.image_source = At(row, 8);
    r.image_sha256 = At(row, 9);
    r.image_bytes = Number(row, 10);
    r.version = At(row, 11);
    r.command_line = At(row, 12);
    r.boards = static_cast<int>(Number(row, 13));
    r.passed = static_cast<int>(Number(row, 14));
    r.failed = static_cast<int>(Number(row, 15));
    r.stopped = static_cast<int>(Number(row, 16));
    // The times are compared as text, which is right only while both are written in the same
    // format, with the largest unit first. A round that has ended is not abandoned, however old
    // its heartbeat is.
    r.abandoned = !r.ended_at && r.heartbeat_at < abandoned_before;
    return r;
}

// BoardFrom reads these by position, 0 (round_uuid) to 17 (image_sha256). The query has to name
// boards b and rounds r, since station comes from the round. log_text is left out, so that lists
// do not carry the logs; StoreReadBoardLog fetches one by itself.
constexpr const char *kBoardColumns =
    "b.round_uuid, b.board_index, r.station, b.port, b.stable_port, b.uid, b.serial, b.outcome, b.step, b.code,"
    " b.meaning, b.last_text, b.flags, b.started_at, b.ended_at, b.seconds, b.log_path, b.image_sha256";

StoreBoardRow BoardFrom(const DbRow &row)
{
    StoreBoardRow b;
    b.round_uuid = At(row, 0);
    b.board_index = static_cast<int>(Number(row, 1));
    b.station = At(row, 2);
    b.port = At(row, 3);
    b.stable_port = At(row, 4);
    b.uid = At(row, 5);
    // serial and code stay unset on NULL, so that a board without a number can be told from one
    // whose number is 0.
    if (row[6])
        b.serial = std::strtoull(row[6]->c_str(), nullptr, 10);
    b.outcome = At(row, 7);
    b.step = At(row, 8);
    if (row[9])
        b.code = std::atoi(row[9]->c_str());
    b.meaning = At(row, 10);
    b.last_text = At(row, 11);
    b.flags = At(row, 12);
    b.started_at = At(row, 13);
    b.ended_at = At(row, 14);
    b.seconds = std::atof(At(row, 15).c_str());
    b.log_path = At(row, 16);
    b.image_sha256 = At(row, 17);
    return b;
}

// An empty text gives false, so an empty prefix never counts as a number in SerialRanges.
bool AllOf(const std::string &text, const char *set)
{
    return !text.empty() && text.find_first_not_of(set) == std::string::npos;
}

// The serial numbers that start with the digits of prefix, as ranges
// [low, high] that an index can answer.
std::vector<std::pair<uint64_t, uint64_t>> SerialRanges(const std::string &prefix)
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    // With at most 18 digits the bounds stay below 10^18, which fits both uint64_t and the signed
    // BIGINT column. A longer prefix that begins with 0 gives no ranges, because stored numbers
    // have no leading zeros.
    if (!AllOf(prefix, "0123456789") || prefix.size() > 18 || (prefix.size() > 1 && prefix[0] == '0'))
        return ranges;
    uint64_t low = std::strtoull(prefix.c_str(), nullptr, 10), width = 1;
    // One range for each possible length of the full number. For "12" the first is [12, 12], then
    // [120, 129], then [1200, 1299] and so on up to 18 digits, 17 ranges in all.
    for (size_t digits = prefix.size(); digits <= 18; ++digits, low *= 10, width *= 10)
        ranges.emplace_back(low, low + width - 1);
    return ranges;
}

}  // namespace

// The caller owns the result and gives it back with StoreCloseReader. On nullptr there is nothing
// to release and *error holds the reason.
StoreDb *StoreOpenReader(const std::string &db_value, std::string *error)
{
    StoreTarget target;
    if (!StoreParseTarget(db_value, &target, error))
        return nullptr;
    auto *db = new StoreDb;
    if (!DbOpen(target, true, StoreOptions{}, db, error)) {
        delete db;
        return nullptr;
    }
    // Only a database without a readable schema version is turned away here. Unlike SchemaCheck,
    // this accepts versions older or newer than the one this program knows.
    if (SchemaVersion(db) == 0) {
        *error = db->name + ": no VarnLine records here (the database has no VarnLine schema)";
        StoreCloseReader(db);
        return nullptr;
    }
    return db;
}

void StoreCloseReader(StoreDb *db)
{
    if (!db)
        return;
    DbClose(db);
    delete db;
}

// Looks the key up as a UID prefix and, if it is all digits, as a serial number prefix too, in one
// query. An empty key returns no rows instead of matching every board. The inner join leaves out
// boards whose round is not in the rounds table.
bool StoreReadHistory(StoreDb *db, const std::string &key, int limit, std::vector<StoreBoardRow> *rows,
                      std::string *error)
{
    rows->clear();
    if (key.empty())
        return true;
    // UIDs are stored in lower-case hex.
    std::string uid = key;
    // Only a key made wholly of hex digits is lowered; other text is looked up as it was typed.
    if (AllOf(key, "0123456789abcdefABCDEF"))
        for (char &c : uid)
            c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    std::string sql = std::string("SELECT ") + kBoardColumns +
                      " FROM boards b JOIN rounds r ON r.uuid = b.round_uuid WHERE (b.uid >= $1 AND b.uid < $2)";
    // The second bound is the key followed by U+10FFFF, the highest code point in UTF-8. So "3a"
    // finds "3a" itself and everything that begins with it, as a plain range the uid index can
    // answer.
    std::vector<DbValue> params = {uid, uid + "\xF4\x8F\xBF\xBF"};
    for (const auto &range : SerialRanges(key)) {
        // The placeholder numbers come from params.size() before the two values are pushed, so
        // text and list have to grow together. For the key "12" the UID takes $1 and $2, the 17
        // ranges take $3 to $36, and the limit becomes $37.
        sql += " OR (b.serial >= $" + std::to_string(params.size() + 1) + " AND b.serial <= $" +
               std::to_string(params.size() + 2) + ")";
        params.push_back(std::to_string(range.first));
        params.push_back(std::to_string(range.second));
    }
    // Ordered by an expression, so that no planner walks the time index
    // instead of looking the few matches up.
    sql += " ORDER BY b.ended_at || '' DESC LIMIT CAST($" + std::to_string(params.size() + 1) + " AS INTEGER)";
    params.push_back(std::to_string(limit));
    const DbResult r = DbExec(db, sql, params);
    if (Failed(r, db, error))
        return false;
    for (const DbRow &row : r.rows)
        rows->push_back(BoardFrom(row));
    return true;
}

// An empty station switches its filter off through $1 = ''; an empty since needs no special case,
// because every text is >= ''. The limit is passed as text, hence the CAST.
bool StoreReadRounds(StoreDb *db, const std::string &station, const std::string &since, int limit,
                     std::vector<StoreRoundRow> *rows, std::string *error)
{
    rows->clear();
    const DbResult r = DbExec(db,
                              std::string("SELECT ") + kRoundColumns +
                                  " FROM rounds WHERE ($1 = '' OR station = $1) AND started_at >= $2"
                                  " ORDER BY started_at DESC LIMIT CAST($3 AS INTEGER)",
                              {station, since, std::to_string(limit)});
    if (Failed(r, db, error))
        return false;
    const std::string abandoned_before = SecondsAgo(kStoreAbandonedSeconds);
    for (const DbRow &row : r.rows)
        rows->push_back(RoundFrom(row, abandoned_before));
    return true;
}

// Matches the four names exactly, case included. On any other text *by is left as it was.
bool StoreParseYieldBy(const std::string &text, StoreYieldBy *by)
{
    static const std::map<std::string, StoreYieldBy> names = {{"station", StoreYieldBy::Station},
                                                              {"hour", StoreYieldBy::Hour},
                                                              {"image", StoreYieldBy::Image},
                                                              {"port", StoreYieldBy::Port}};
    const auto it = names.find(text);
    if (it == names.end())
        return false;
    *by = it->second;
    return true;
}

bool StoreReadYield(StoreDb *db, StoreYieldBy by, const std::string &since, std::vector<StoreYieldRow> *rows,
                    std::string *error)
{
    rows->clear();
    // The grouping column from a fixed table, never from the caller's text.
    static const std::map<StoreYieldBy, const char *> columns = {{StoreYieldBy::Station, "station"},
                                                                 {StoreYieldBy::Hour, "hour"},
                                                                 {StoreYieldBy::Image, "image_sha256"},
                                                                 {StoreYieldBy::Port, "port"}};
    // A new StoreYieldBy value needs an entry in the table above, as at() throws for a missing
    // one.
    const std::string column = columns.at(by);
    // station_summary has no port column, so only the by-port question reads the larger table.
    const std::string table = by == StoreYieldBy::Port ? "board_summary" : "station_summary";
    const DbResult r = DbExec(db,
                              "SELECT " + column +
                                  ", SUM(CASE WHEN outcome = 'PASS' THEN count ELSE 0 END),"
                                  " SUM(CASE WHEN outcome = 'FAIL' THEN count ELSE 0 END),"
                                  " SUM(CASE WHEN outcome = 'stopped' THEN count ELSE 0 END), SUM(count)"
                                  " FROM " +
                                  table + " WHERE hour >= $1 GROUP BY " + column + " ORDER BY " + column,
                              {since.substr(0, 13)});
    if (Failed(r, db, error))
        return false;
    for (const DbRow &row : r.rows)
        rows->push_back({At(row, 0), Number(row, 1), Number(row, 2), Number(row, 3), Number(row, 4)});
    return true;
}

// The two queries return different columns, so the loop below has to follow the same by_port
// choice. The columns after the count in ORDER BY keep rows with equal counts in a steady order.
bool StoreReadPareto(StoreDb *db, bool by_port, const std::string &since, std::vector<StoreParetoRow> *rows,
                     std::string *error)
{
    rows->clear();
    const char *sql = by_port ? "SELECT port, SUM(count) FROM board_summary WHERE hour >= $1 AND outcome <> 'PASS'"
                                " GROUP BY port ORDER BY 2 DESC, 1"
                              : "SELECT step, code, meaning, SUM(count) FROM station_summary WHERE hour >= $1 AND"
                                " outcome <> 'PASS' GROUP BY step, code, meaning ORDER BY 4 DESC, 1, 2, 3";
    const DbResult r = DbExec(db, sql, {since.substr(0, 13)});
    if (Failed(r, db, error))
        return false;
    for (const DbRow &row : r.rows) {
        StoreParetoRow p;
        if (by_port) {
            p.port = At(row, 0);
            p.count = Number(row, 1);
        } else {
            p.step = At(row, 0);
            // The summaries hold code as text, with '' for a board that had none; that leaves
            // p.code unset instead of making it 0.
            if (!At(row, 1).empty())
                p.code = std::atoi(At(row, 1).c_str());
            p.meaning = At(row, 2);
            p.count = Number(row, 3);
        }
        rows->push_back(p);
    }
    return true;
}

// Runs one query for the rounds and then two more for each of them, so the cost grows with the
// number of open and recent rounds. If a later query fails, rounds keeps those finished so far.
bool StoreReadLive(StoreDb *db, int recent_seconds, std::vector<StoreLiveRound> *rounds, std::string *error)
{
    rounds->clear();
    const DbResult r = DbExec(db,
                              std::string("SELECT ") + kRoundColumns +
                                  " FROM rounds WHERE ended_at IS NULL OR ended_at >= $1 ORDER BY station, started_at",
                              {SecondsAgo(recent_seconds)});
    if (Failed(r, db, error))
        return false;
    const std::string abandoned_before = SecondsAgo(kStoreAbandonedSeconds);
    for (const DbRow &row : r.rows) {
        StoreLiveRound live;
        live.round = RoundFrom(row, abandoned_before);
        const DbResult events = DbExec(db,
                                       "SELECT board_index, port, uid, phase, progress, progress_estimated, at FROM"
                                       " phase_events WHERE round_uuid = $1 ORDER BY board_index, at",
                                       {live.round.uuid});
        const DbResult outcomes =
            DbExec(db, "SELECT board_index, outcome FROM boards WHERE round_uuid = $1", {live.round.uuid});
        if (Failed(events, db, error) || Failed(outcomes, db, error))
            return false;
        std::map<int, StoreLiveBoard> boards;
        for (const DbRow &e : events.rows) {
            // Events arrive in time order for each board and each one overwrites the last, so the
            // latest phase remains. The assignment also clears outcome, which is why the outcomes
            // are filled in afterwards.
            StoreLiveBoard &b = boards[static_cast<int>(Number(e, 0))];
            b = {static_cast<int>(Number(e, 0)), At(e, 1),          At(e, 2), At(e, 3),
                 static_cast<int>(Number(e, 4)), Number(e, 5) != 0, At(e, 6), std::nullopt};
        }
        for (const DbRow &o : outcomes.rows) {
            // A board that has a record but no phase events gets its entry here, with only index
            // and outcome set.
            StoreLiveBoard &b = boards[static_cast<int>(Number(o, 0))];
            b.board_index = static_cast<int>(Number(o, 0));
            b.outcome = At(o, 1);
        }
        // The map is sorted by board_index, and so is the resulting list.
        for (auto &entry : boards)
            live.boards.push_back(entry.second);
        rounds->push_back(std::move(live));
    }
    return true;
}

// An unknown uuid is an error here, not an empty result. *round is already set when the boards are
// read, so it may be filled even if that second query fails.
bool StoreReadRound(StoreDb *db, const std::string &uuid, StoreRoundRow *round, std::vector<StoreBoardRow> *boards,
                    std::string *error)
{
    boards->clear();
    const DbResult r = DbExec(db, std::string("SELECT ") + kRoundColumns + " FROM rounds WHERE uuid = $1", {uuid});
    if (Failed(r, db, error))
        return false;
    if (r.rows.empty()) {
        *error = "no round " + uuid;
        return false;
    }
    *round = RoundFrom(r.rows[0], SecondsAgo(kStoreAbandonedSeconds));
    const DbResult b = DbExec(db,
                              std::string("SELECT ") + kBoardColumns +
                                  " FROM boards b JOIN rounds r ON r.uuid = b.round_uuid WHERE b.round_uuid = $1"
                                  " ORDER BY b.board_index",
                              {uuid});
    if (Failed(b, db, error))
        return false;
    for (const DbRow &row : b.rows)
        boards->push_back(BoardFrom(row));
    return true;
}

// A board with an empty log gives true and an empty text; only a board that does not exist is
// reported as an error.
bool StoreReadBoardLog(StoreDb *db, const std::string &round_uuid, int board_index, std::string *log_text,
                       std::string *error)
{
    const DbResult r = DbExec(db, "SELECT log_text FROM boards WHERE round_uuid = $1 AND board_index = $2",
                              {round_uuid, std::to_string(board_index)});
    if (Failed(r, db, error))
        return false;
    if (r.rows.empty()) {
        *error = "no board " + std::to_string(board_index) + " in round " + round_uuid;
        return false;
    }
    *log_text = At(r.rows[0], 0);
    return true;
}
