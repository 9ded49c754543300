/*
 * Runs the store's command-line commands and turns their outcome into an exit status.
 * RunStoreCommand reads the options into a CommandArgs, then either calls the store directly (db,
 * sync) or goes through WithReader, which opens a reader, runs one query function and closes the
 * reader again. History, Rounds and Yield share one shape: read the rows, build table cells and
 * JSON records side by side, and hand both to Emit, which writes one of the two. Error messages go
 * to standard error, so the results can be piped.
 */
#include "store_commands.h"

#include "store.h"
#include "store_read.h"
#include "store_schema.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

using nlohmann::json;

namespace {

// The initial values stand for options that are not given. An empty json_file selects the table,
// and an empty since means the start of today.
struct CommandArgs {
    std::string db = kStoreDefaultPath;
    std::string json_file;  // "-" for standard output
    std::string station, since, by = "station", spool = kStoreSpoolFolder;
    std::vector<std::string> words;  // what is not an option
};

// The options every store command takes, with a value each.
struct OptionEntry {
    const char *name;
    std::string CommandArgs::*field;
};
// A new option needs a std::string field in CommandArgs and an entry here; ParseArgs then fills it
// without further code. The table is not split by command: history accepts --by too, where it has
// no effect.
constexpr OptionEntry kOptions[] = {
    {"--db", &CommandArgs::db},       {"--json", &CommandArgs::json_file}, {"--station", &CommandArgs::station},
    {"--since", &CommandArgs::since}, {"--by", &CommandArgs::by},          {"--spool", &CommandArgs::spool},
};

// What each store command takes, for its --help and its usage errors.
struct CommandUsage {
    const char *command;
    const char *usage;
};
constexpr CommandUsage kUsages[] = {
    {"db", "VarnLine db init [--db DB]"},
    {"sync", "VarnLine sync [--db DB] [--spool DIR]"},
    {"history", "VarnLine history UID|SERIAL [--db DB] [--json FILE]"},
    {"rounds", "VarnLine rounds [--station S] [--since TIME] [--db DB] [--json FILE]"},
    {"yield", "VarnLine yield [--by station|hour|image|port] [--since TIME] [--db DB] [--json FILE]"},
};

// Returns nullptr for a name that is no store command, which RunStoreCommand uses to print help
// only for names it knows.
const char *UsageOf(const std::string &command)
{
    for (const CommandUsage &entry : kUsages)
        if (command == entry.command)
            return entry.usage;
    return nullptr;
}

// Looks at each argument before any parsing, so --help wins even beside an unknown option or in
// the place of an option's value.
bool AsksForHelp(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return true;
    return false;
}

// Takes both "--name value" and "--name=value"; a repeated option keeps its last value. Arguments
// that do not start with "--" are collected in order, for the command itself to judge. The loop
// starts at 1 because argv[0] is the command's name.
bool ParseArgs(int argc, char **argv, CommandArgs *args)
{
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i], value;
        // Only the first equals sign splits: --spool=a=b gives the option --spool and the value
        // a=b. In a word without the leading dashes it has no meaning.
        const size_t equals = word.find('=');
        const bool inline_value = word.rfind("--", 0) == 0 && equals != std::string::npos;
        if (inline_value) {
            value = word.substr(equals + 1);
            word = word.substr(0, equals);
        }
        const OptionEntry *entry = nullptr;
        for (const OptionEntry &e : kOptions)
            if (word == e.name)
                entry = &e;
        if (!entry && word.rfind("--", 0) == 0) {
            std::fprintf(stderr, "VarnLine %s: unknown option %s\n", argv[0], word.c_str());
            return false;
        }
        if (!entry) {
            args->words.push_back(word);
            continue;
        }
        // i moves on only when the value is a separate argument, so that the loop does not meet
        // the value again as a word. That argument is taken whatever it looks like, even if it
        // starts with "--".
        if (!inline_value && ++i >= argc) {
            std::fprintf(stderr, "VarnLine %s: %s needs a value\n", argv[0], word.c_str());
            return false;
        }
        args->*(entry->field) = inline_value ? value : argv[i];
    }
    return true;
}

// A table cell as a terminal shows it: control characters from a board or
// a port name written as "\xHH", so none of them moves the cursor or
// changes the colours.
std::string Cell(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable. The loop variable
        // has to be unsigned, or those bytes could compare as less than 0x20.
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        // Backslash, x, two digits and the closing NUL make 5 bytes; a tab becomes \x09.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
    }
    return out;
}

// The table or the JSON lines, written whole or not at all.
int Emit(const CommandArgs &args, const std::vector<std::string> &header,
         const std::vector<std::vector<std::string>> &rows, const std::vector<json> &records)
{
    // All output is built in memory first, so an exception while formatting comes before anything
    // has been written.
    std::ostringstream out;
    if (!args.json_file.empty()) {
        for (const json &record : records)
            out << record.dump() << '\n';
    } else {
        // Cells are escaped before they are measured, because escaping lengthens them: a tab
        // counts as four characters. Each row must have as many cells as the header, since the
        // columns are indexed by the header's size.
        std::vector<std::vector<std::string>> cells;
        for (const auto &row : rows) {
            cells.emplace_back();
            for (const std::string &text : row)
                cells.back().push_back(Cell(text));
        }
        std::vector<size_t> widths(header.size());
        for (size_t c = 0; c < header.size(); ++c) {
            widths[c] = header[c].size();
            for (const auto &row : cells)
                widths[c] = std::max(widths[c], row[c].size());
        }
        const auto line = [&](const std::vector<std::string> &cells) {
            // Padding fills the column and adds two: PASS in a column 7 wide gets 7 - 4 + 2 = 5
            // spaces. The last cell gets just the line feed, so no line ends in padding.
            for (size_t c = 0; c < cells.size(); ++c)
                out << cells[c] << (c + 1 < cells.size() ? std::string(widths[c] - cells[c].size() + 2, ' ') : "\n");
        };
        line(header);
        for (const auto &row : cells)
            line(row);
    }
    if (args.json_file.empty() || args.json_file == "-") {
        // The flush comes before the test, so that a failed write shows in the exit status.
        std::cout << out.str() << std::flush;
        return std::cout ? 0 : 1;
    }
    // The file is written under a neighbouring name and renamed when complete, so nobody opening
    // the target finds half a result.
    const std::string temporary = args.json_file + ".part";
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << out.str();
    file.close();
    // After close, this one test covers a failed open, write or close, and the rename runs only if
    // all three went well. Otherwise the .part file is removed.
    if (!file || std::rename(temporary.c_str(), args.json_file.c_str()) != 0) {
        std::remove(temporary.c_str());
        std::fprintf(stderr, "VarnLine: cannot write %s\n", args.json_file.c_str());
        return 1;
    }
    return 0;
}

// Leaves in since what the queries are given: the start of today, or the user's time as
// StoreTimeParse rewrites it. On false the message is already printed, and callers return 2 for a
// usage error.
bool SinceOrToday(CommandArgs *args)
{
    if (args->since.empty()) {
        args->since = StoreTodayStart();
        return true;
    }
    std::string iso;
    if (!StoreTimeParse(args->since, &iso)) {
        std::fprintf(stderr, "VarnLine: --since %s: give a UTC time such as 2026-12-24 or 2026-12-24T06:00\n",
                     args->since.c_str());
        return false;
    }
    args->since = iso;
    return true;
}

// Status 1 covers both an empty result and a database error; returning it from here lets callers
// report and leave in one statement.
int NoMatch(const std::string &what)
{
    std::fprintf(stderr, "VarnLine: %s\n", what.c_str());
    return 1;
}

std::string Code(const std::optional<int> &code)
{
    return code ? std::to_string(*code) : "";
}

// A missing code is null in the JSON, so the key is present in each record, while Code leaves the
// table cell empty.
json OptionalJson(const std::optional<int> &v)
{
    return v ? json(*v) : json(nullptr);
}

// Needs args.words[0], which RunStoreCommand guarantees by checking the word count before it opens
// the reader.
int History(StoreDb *db, const CommandArgs &args)
{
    std::vector<StoreBoardRow> boards;
    std::string error;
    if (!StoreReadHistory(db, args.words[0], 1000, &boards, &error))
        return NoMatch(error);
    if (boards.empty())
        return NoMatch("no board with UID or serial number " + args.words[0]);
    std::vector<std::vector<std::string>> rows;
    std::vector<json> records;
    for (const StoreBoardRow &b : boards) {
        const std::string serial = b.serial ? std::to_string(*b.serial) : "";
        // The cells must stay in the order of the header passed to Emit below. The image hash is
        // cut to 12 characters for the table, and a shorter one is taken whole; the JSON record
        // carries it in full.
        rows.push_back({b.ended_at, b.station, b.port, b.uid, serial, b.outcome, Code(b.code), b.meaning,
                        b.image_sha256.substr(0, 12), b.round_uuid});
        records.push_back({{"ended_at", b.ended_at},
                           {"station", b.station},
                           {"round", b.round_uuid},
                           {"board_index", b.board_index},
                           {"port", b.port},
                           {"uid", b.uid},
                           {"serial", b.serial ? json(*b.serial) : json(nullptr)},
                           {"outcome", b.outcome},
                           {"step", b.step},
                           {"code", OptionalJson(b.code)},
                           {"meaning", b.meaning},
                           {"last_text", b.last_text},
                           {"flags", b.flags},
                           {"seconds", b.seconds},
                           {"image_sha256", b.image_sha256},
                           {"log_path", b.log_path}});
    }
    return Emit(args, {"ENDED", "STATION", "PORT", "UID", "SERIAL", "RESULT", "CODE", "MEANING", "IMAGE", "ROUND"},
                rows, records);
}

// Takes its own copy of the arguments because SinceOrToday rewrites since, while WithReader hands
// out a const reference.
int Rounds(StoreDb *db, CommandArgs args)
{
    if (!SinceOrToday(&args))
        return 2;
    std::vector<StoreRoundRow> rounds;
    std::string error;
    if (!StoreReadRounds(db, args.station, args.since, 10000, &rounds, &error))
        return NoMatch(error);
    if (rounds.empty())
        return NoMatch("no rounds since " + args.since + (args.station.empty() ? "" : " at station " + args.station));
    std::vector<std::vector<std::string>> rows;
    std::vector<json> records;
    for (const StoreRoundRow &r : rounds) {
        // The end time decides first: a round that has one is "ended" even if abandoned is set as
        // well. "running" is what remains.
        const std::string state = r.ended_at ? "ended" : r.abandoned ? "abandoned" : "running";
        // Stopped boards have no column here; their count appears only in the JSON record.
        rows.push_back({r.started_at, r.station, r.command, r.operator_name, state, std::to_string(r.boards),
                        std::to_string(r.passed), std::to_string(r.failed), r.image_sha256.substr(0, 12), r.uuid});
        records.push_back({{"uuid", r.uuid},
                           {"station", r.station},
                           {"pid", r.pid},
                           {"operator", r.operator_name},
                           {"command", r.command},
                           {"started_at", r.started_at},
                           {"ended_at", r.ended_at ? json(*r.ended_at) : json(nullptr)},
                           {"heartbeat_at", r.heartbeat_at},
                           {"state", state},
                           {"image_source", r.image_source},
                           {"image_sha256", r.image_sha256},
                           {"image_bytes", r.image_bytes},
                           {"version", r.version},
                           {"boards", r.boards},
                           {"passed", r.passed},
                           {"failed", r.failed},
                           {"stopped", r.stopped}});
    }
    return Emit(args,
                {"STARTED", "STATION", "COMMAND", "OPERATOR", "STATE", "BOARDS", "PASS", "FAIL", "IMAGE", "ROUND"},
                rows, records);
}

int Yield(StoreDb *db, CommandArgs args)
{
    StoreYieldBy by;
    if (!StoreParseYieldBy(args.by, &by)) {
        std::fprintf(stderr, "VarnLine yield: --by takes station, hour, image or port, not %s\n", args.by.c_str());
        return 2;
    }
    if (!SinceOrToday(&args))
        return 2;
    std::vector<StoreYieldRow> yields;
    std::string error;
    if (!StoreReadYield(db, by, args.since, &yields, &error))
        return NoMatch(error);
    if (yields.empty())
        return NoMatch("no boards since " + args.since);
    std::vector<std::vector<std::string>> rows;
    std::vector<json> records;
    for (const StoreYieldRow &y : yields) {
        char percent[16];
        // Starting with 100.0 makes the whole calculation floating point: 47 passed of 50 gives
        // 94.0%. A total of 0 shows 0.0% instead of dividing by zero.
        std::snprintf(percent, sizeof percent, "%.1f%%", y.total ? 100.0 * y.passed / y.total : 0.0);
        rows.push_back({y.key, std::to_string(y.passed), std::to_string(y.failed), std::to_string(y.stopped),
                        std::to_string(y.total), percent});
        // The first member is named after the grouping: with --by port the record has a "port"
        // key.
        records.push_back(
            {{args.by, y.key}, {"passed", y.passed}, {"failed", y.failed}, {"stopped", y.stopped}, {"total", y.total}});
    }
    // The grouping word in capitals heads the first column. The shift is right for a to z only,
    // which fits the four words listed in the message above: s is 115 - 97 + 65 = 83, S.
    std::string key = args.by;
    for (char &c : key)
        c = static_cast<char>(c - 'a' + 'A');
    return Emit(args, {key, "PASS", "FAIL", "STOPPED", "TOTAL", "YIELD"}, rows, records);
}

// The status is held until the reader is closed, so the query functions may return early without
// closing it themselves. A failed open ends with 1 before the query looks at --by or --since.
int WithReader(const CommandArgs &args, int (*query)(StoreDb *, const CommandArgs &))
{
    std::string error;
    StoreDb *db = StoreOpenReader(args.db, &error);
    if (!db)
        return NoMatch(error);
    const int status = query(db, args);
    StoreCloseReader(db);
    return status;
}

}  // namespace

int RunStoreCommand(int argc, char **argv)
{
    CommandArgs args;
    // Help is handled before ParseArgs, which would refuse --help as an unknown option. argc is
    // tested first because argv[0] is read next.
    if (argc >= 1 && UsageOf(argv[0]) && AsksForHelp(argc, argv)) {
        std::printf("usage: %s\n", UsageOf(argv[0]));
        return 0;
    }
    if (argc < 1 || !ParseArgs(argc, argv, &args))
        return 2;
    const std::string command = argv[0];
    std::string error;
    if (command == "db") {
        // The words must be exactly "init": a bare db, or anything after init, gets the usage
        // line.
        if (args.words != std::vector<std::string>{"init"}) {
            std::fprintf(stderr, "usage: %s\n", UsageOf(command));
            return 2;
        }
        if (!StoreInit(args.db, &error))
            return NoMatch(error);
        std::printf("%s: schema version %d ready\n", args.db.c_str(), kStoreSchemaVersion);
        return 0;
    }
    if (command == "sync") {
        const int files = StoreSendSpools(args.db, args.spool, &error);
        if (files < 0)
            return NoMatch(error);
        std::printf("%d spool file%s sent to %s\n", files, files == 1 ? "" : "s", args.db.c_str());
        return 0;
    }
    if (command == "history") {
        if (args.words.size() != 1) {
            std::fprintf(stderr, "usage: %s\n", UsageOf(command));
            return 2;
        }
        return WithReader(args, History);
    }
    // Rounds takes its arguments by value, so its type does not fit WithReader's parameter. The
    // lambda bridges that, and must capture nothing to convert to a function pointer.
    if (command == "rounds")
        return WithReader(args, [](StoreDb *db, const CommandArgs &a) { return Rounds(db, a); });
    if (command == "yield")
        return WithReader(args, [](StoreDb *db, const CommandArgs &a) { return Yield(db, a); });
    std::fprintf(stderr, "VarnLine: %s is not a store command\n", command.c_str());
    return 2;
}
