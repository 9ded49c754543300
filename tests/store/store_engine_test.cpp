// The store on both engines: the same records written and read back alike,
// hostile text kept as text, repeated sends written once, serial numbers
// from two processes at once, migrations, and the query commands.
#include "store.h"
#include "store_commands.h"
#include "store_read.h"
#include "store_records.h"
#include "store_schema.h"
#include "store_spool.h"
#include "store_test_db.h"
#include "test_support.h"
#include "text_utf8.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>

using namespace std::string_literals;

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// outside the unnamed namespace below; otherwise a failure would show the raw value of the enum.
void PrintTo(StoreEngine engine, std::ostream *out)
{
    *out << (engine == StoreEngine::Sqlite ? "SQLite" : "PostgreSQL");
}

namespace {

// The s suffix keeps the bytes after the embedded NUL; built from a plain literal, the string
// would end there. \xFF\xFE is not valid UTF-8, while \xC3\xA9 is one valid two-byte character, so
// both paths of the text conversion are taken.
const std::string kHostile = "q'\"; DROP TABLE boards; --\xFF\xFE\0<script>alert(1)</script>\xC3\xA9\x1B[2J"s;
// Fixed rather than generated, so that tests can read the round back by it and know the name of
// its spool file.
const std::string kUuid = "0b7e3c8e-1f2a-4c3d-9e8f-a1b2c3d4e5f6";

// The round that the sample boards belong to. Its operator name carries the hostile text and its
// command line a database password, which must come back masked.
StoreRound SampleRound()
{
    StoreRound r;
    r.uuid = kUuid;
    r.station = "station-3";
    r.pid = 4242;
    r.operator_name = "Ana " + kHostile;
    r.command = "burn";
    r.started_at = "2026-12-24T08:00:00.000Z";
    r.image_source = "fw/app.elf";
    r.image_sha256 = std::string(64, 'a');
    r.image_bytes = 65536;
    r.version = "1.0.0";
    r.command_line = "VarnLine burn --db postgresql://st:pw@h/db fw/app.elf";
    return r;
}

// Four boards of one round: board 0 passes, 1 and 2 fail alike, and 3 is stopped. The counts
// expected in the yield, pareto and history checks follow from this mix, so a change here has to
// be carried into them.
std::vector<StoreBoard> SampleBoards()
{
    std::vector<StoreBoard> boards(4);
    const char *outcomes[] = {"PASS", "FAIL", "FAIL", "stopped"};
    for (int i = 0; i < 4; ++i) {
        StoreBoard &b = boards[i];
        b.board_index = i;
        b.port = "/dev/ttyUSB" + std::to_string(i);
        b.stable_port = "/dev/serial/by-path/pci-0:" + std::to_string(i);
        // 8 + 23 + 1 characters make a UID of 32 that differs between boards in the last digit
        // only, so a short prefix such as c0ffee matches all four.
        b.uid = "c0ffee00" + std::string(23, '0') + std::to_string(i);
        b.serial = 1000 + i;
        b.outcome = outcomes[i];
        b.step = i == 0 ? "done" : "result";
        // The stopped board keeps the default code, which sets it apart from the two failures when
        // results are grouped by code and meaning.
        if (i == 1 || i == 2)
            b.code = -5;
        b.meaning = i == 0 ? "" : "the image reported a failure";
        b.last_text = i == 0 ? "algo_result:PASS" : "algo_result:FAIL";
        b.started_at = "2026-12-24T08:00:01.000Z";
        b.ended_at = "2026-12-24T08:00:0" + std::to_string(5 + i) + ".000Z";
        // Quarters are exact in binary floating point, so the value can survive storage without
        // rounding: 4.25 for board 0, 7.25 for board 3.
        b.seconds = 4.25 + i;
        b.log_path = "boards/" + std::to_string(i) + ".log";
        b.log_text = "log of board " + std::to_string(i) + "\n";
        b.image_sha256 = std::string(64, 'a');
    }
    // The hostile board: every text field from a port or a board.
    StoreBoard &h = boards[2];
    // The port keeps a normal beginning, so the command test can look for a readable start of it
    // in the printed table.
    h.port = "/dev/tty" + kHostile;
    h.stable_port = kHostile;
    h.last_text = kHostile;
    h.meaning = "the image reported a failure";
    h.flags = "duplicate-uid,unprogrammed-uid";
    h.log_text = "R: " + kHostile + "\n";
    return boards;
}

// The callback is given the line and nothing else, so what it collects has to live in a global;
// the fixture clears it before each of its tests.
std::vector<std::string> g_notices;
void CollectNotice(const std::string &line)
{
    g_notices.push_back(line);
}

StoreOptions OptionsIn(const TestDb &db)
{
    StoreOptions options;
    // A different folder from the "/spool" that some tests fill by hand, so a store opened with
    // these options does not share their files.
    options.spool_folder = db.folder + "/varnline-spool";
    options.notice = CollectNotice;
    return options;
}

// Initialises the schema as the owner, then writes the sample as a station.
void WriteSample(const TestDb &db)
{
    std::string error;
    // An ASSERT in a helper returns from the helper alone. The calling test goes on and then fails
    // at its own checks as well.
    ASSERT_TRUE(StoreInit(db.owner, &error)) << error;
    Store *store = StoreOpen(db.station, OptionsIn(db), &error);
    ASSERT_NE(store, nullptr) << error;
    const std::string uuid = StoreBeginRound(store, SampleRound());
    EXPECT_EQ(uuid, kUuid);
    const auto boards = SampleBoards();
    for (const StoreBoard &b : boards) {
        // Each board gets two events, an estimated download at 40 and a second later "running" at
        // 0. The live view is expected to show the later one.
        StorePhase phase{b.board_index, b.port, b.uid, "download", 40, true, "2026-12-24T08:00:02.000Z"};
        StorePhaseEvent(store, uuid, phase);
        phase.phase = "running";
        phase.progress = 0;
        phase.progress_estimated = false;
        phase.at = "2026-12-24T08:00:03.000Z";
        StorePhaseEvent(store, uuid, phase);
    }
    StoreHeartbeat(store, uuid);
    for (const StoreBoard &b : boards)
        StoreBoardRecord(store, uuid, b);
    // The summary has to agree with SampleBoards: 4 boards, of which 1 passed, 2 failed and 1 was
    // stopped.
    StoreEndRound(store, uuid, {"2026-12-24T08:00:10.000Z", 4, 1, 2, 1});
    // Flushed and checked before the close, because the callers open a reader straight afterwards
    // and expect the whole sample to be there.
    EXPECT_TRUE(StoreFlush(store, 10000));
    StoreClose(store);
}

// Runs a store command; its standard output and exit status.
std::pair<int, std::string> Command(std::vector<std::string> words)
{
    // The pointers lead into the strings of words, which is taken by value so that they are
    // writable and outlive the call. The first word is the store command itself, not a program
    // name.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    StdoutCapture capture;
    CaptureBegin(&capture);
    const int status = RunStoreCommand(static_cast<int>(argv.size()), argv.data());
    return {status, CaptureEnd(&capture)};
}

// Runs every TEST_P once for each engine, on a database made for that test. The plain TESTs at the
// end have no fixture, so they make and drop their databases themselves.
class StoreEngine_ : public ::testing::TestWithParam<StoreEngine> {
  protected:
    void SetUp() override
    {
        g_notices.clear();
        db = MakeTestDb(GetParam());
    }
    // GoogleTest calls this after a failed ASSERT in the test body too, so an aborted test still
    // drops its database.
    void TearDown() override
    {
        DropTestDb(db);
    }
    TestDb db;
};

TEST_P(StoreEngine_, RecordsReadBackAsWrittenWithHostileTextKeptAsText)
{
    WriteSample(db);
    std::string error;
    StoreDb *reader = StoreOpenReader(db.reader, &error);
    ASSERT_NE(reader, nullptr) << error;

    StoreRoundRow round;
    std::vector<StoreBoardRow> boards;
    ASSERT_TRUE(StoreReadRound(reader, kUuid, &round, &boards, &error)) << error;
    EXPECT_EQ(round.station, "station-3");
    // The store keeps text as valid UTF-8, so the expected value is the converted text and not the
    // raw bytes that were written.
    EXPECT_EQ(round.operator_name, TextAsUtf8("Ana " + kHostile));
    // The password in the database address, written as "pw", is masked in what is stored; the
    // user, host and other arguments stay readable.
    EXPECT_EQ(round.command_line, "VarnLine burn --db postgresql://st:***@h/db fw/app.elf");
    EXPECT_EQ(round.ended_at.value_or(""), "2026-12-24T08:00:10.000Z");
    EXPECT_EQ(round.image_bytes, 65536);
    EXPECT_EQ(round.passed, 1);
    EXPECT_EQ(round.failed, 2);
    EXPECT_FALSE(round.abandoned);
    const auto written = SampleBoards();
    ASSERT_EQ(boards.size(), written.size());
    // Compares by position, so this also requires the boards to come back in the order of their
    // index.
    for (size_t i = 0; i < boards.size(); ++i) {
        const StoreBoardRow &b = boards[i];
        const StoreBoard &w = written[i];
        EXPECT_EQ(b.port, TextAsUtf8(w.port));
        EXPECT_EQ(b.stable_port, TextAsUtf8(w.stable_port));
        EXPECT_EQ(b.last_text, TextAsUtf8(w.last_text));
        EXPECT_EQ(b.uid, w.uid);
        EXPECT_EQ(b.serial, w.serial);
        EXPECT_EQ(b.outcome, w.outcome);
        EXPECT_EQ(b.code, w.code);
        EXPECT_EQ(b.flags, w.flags);
        EXPECT_DOUBLE_EQ(b.seconds, w.seconds);
        EXPECT_EQ(b.ended_at, w.ended_at);
    }
    // Spelled out by hand, so that the check does not rest on TextAsUtf8 alone: the two invalid
    // bytes and the NUL become the visible text \xFF, \xFE and \x00, while the valid character and
    // the escape byte stay as they are.
    EXPECT_EQ(boards[2].port,
              "/dev/ttyq'\"; DROP TABLE boards; --\\xFF\\xFE\\x00<script>alert(1)</script>\xC3\xA9\x1B[2J");
    std::string log;
    ASSERT_TRUE(StoreReadBoardLog(reader, kUuid, 2, &log, &error)) << error;
    EXPECT_EQ(log, TextAsUtf8("R: " + kHostile + "\n"));

    // History by a UID prefix (any case) and by a serial number or its prefix.
    std::vector<StoreBoardRow> history;
    ASSERT_TRUE(StoreReadHistory(reader, "C0FFEE", 100, &history, &error)) << error;
    EXPECT_EQ(history.size(), 4u);
    // Serial numbers start at 1000, so 1002 is board 2 only, while the prefix 100 below matches
    // 1000 to 1003.
    ASSERT_TRUE(StoreReadHistory(reader, "1002", 100, &history, &error));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].board_index, 2);
    EXPECT_EQ(history[0].station, "station-3");
    ASSERT_TRUE(StoreReadHistory(reader, "100", 100, &history, &error));
    EXPECT_EQ(history.size(), 4u);
    // Differs from the stored c0ffee00 in the eighth digit. No match is a successful read with an
    // empty list, not an error.
    ASSERT_TRUE(StoreReadHistory(reader, "c0ffee01", 100, &history, &error));
    EXPECT_TRUE(history.empty());

    std::vector<StoreYieldRow> yields;
    ASSERT_TRUE(StoreReadYield(reader, StoreYieldBy::Station, "2026-12-24T00:00:00.000Z", &yields, &error)) << error;
    ASSERT_EQ(yields.size(), 1u);
    EXPECT_EQ(yields[0].key, "station-3");
    EXPECT_EQ(yields[0].passed, 1);
    EXPECT_EQ(yields[0].failed, 2);
    EXPECT_EQ(yields[0].stopped, 1);
    EXPECT_EQ(yields[0].total, 4);
    // The boards ended a few seconds after 08:00, before the given time of 08:59, yet their hour
    // is still reported: the limit works on whole hours. With 09:00 below, nothing is left.
    ASSERT_TRUE(StoreReadYield(reader, StoreYieldBy::Hour, "2026-12-24T08:59:00.000Z", &yields, &error));
    ASSERT_EQ(yields.size(), 1u);
    EXPECT_EQ(yields[0].key, "2026-12-24T08");
    ASSERT_TRUE(StoreReadYield(reader, StoreYieldBy::Port, "2026-12-24T09:00:00.000Z", &yields, &error));
    EXPECT_TRUE(yields.empty());

    std::vector<StoreParetoRow> pareto;
    // Three boards did not pass. The two failures share a code and a meaning and make one row of
    // 2, which comes first; the stopped board makes the second row.
    ASSERT_TRUE(StoreReadPareto(reader, false, "2026-12-24", &pareto, &error)) << error;
    ASSERT_EQ(pareto.size(), 2u);
    EXPECT_EQ(pareto[0].count, 2);
    EXPECT_EQ(pareto[0].code, -5);
    EXPECT_EQ(pareto[0].meaning, "the image reported a failure");
    // With true the two like failures are no longer merged, which gives one row for each of the
    // three boards.
    ASSERT_TRUE(StoreReadPareto(reader, true, "2026-12-24", &pareto, &error));
    EXPECT_EQ(pareto.size(), 3u);

    std::vector<StoreLiveRound> live;
    // The round has already ended, but with a span this large it is still listed, together with
    // the outcomes of its boards.
    ASSERT_TRUE(StoreReadLive(reader, 1000000000, &live, &error)) << error;
    ASSERT_EQ(live.size(), 1u);
    ASSERT_EQ(live[0].boards.size(), 4u);
    EXPECT_EQ(live[0].boards[2].phase, "running");
    EXPECT_EQ(live[0].boards[2].port, TextAsUtf8(written[2].port));
    EXPECT_EQ(live[0].boards[3].outcome.value_or(""), "stopped");
    StoreCloseReader(reader);
}

// Abandoned: no end and no heartbeat for a minute, as read now.
TEST_P(StoreEngine_, ARoundWithoutEndOrHeartbeatForAMinuteIsAbandonedUntilItsHeartbeatReturns)
{
    std::string error;
    ASSERT_TRUE(StoreInit(db.owner, &error)) << error;
    Store *store = StoreOpen(db.station, OptionsIn(db), &error);
    ASSERT_NE(store, nullptr) << error;
    StoreRound round = SampleRound();
    using namespace std::chrono;
    const int64_t now_ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // One second past the minute. No heartbeat is sent after the start, so the round counts as
    // abandoned at the first read, without the test having to wait.
    round.started_at = StoreTimeFromUnixMilliseconds(now_ms - 61000);
    const std::string uuid = StoreBeginRound(store, round);
    ASSERT_TRUE(StoreFlush(store, 10000));
    StoreDb *reader = StoreOpenReader(db.reader, &error);
    ASSERT_NE(reader, nullptr) << error;
    std::vector<StoreLiveRound> live;
    ASSERT_TRUE(StoreReadLive(reader, 60, &live, &error)) << error;
    ASSERT_EQ(live.size(), 1u);
    EXPECT_TRUE(live[0].round.abandoned);
    // A single heartbeat is enough to bring the round back: being abandoned is worked out on
    // reading and is no final state.
    StoreHeartbeat(store, uuid);
    ASSERT_TRUE(StoreFlush(store, 10000));
    ASSERT_TRUE(StoreReadLive(reader, 60, &live, &error)) << error;
    ASSERT_EQ(live.size(), 1u);
    EXPECT_FALSE(live[0].round.abandoned);
    // An empty summary carries no end time, yet the round read back below has one, so the store
    // fills it in.
    StoreEndRound(store, uuid, {});
    ASSERT_TRUE(StoreFlush(store, 10000));
    std::vector<StoreRoundRow> rounds;
    // The empty station name filters nothing out.
    ASSERT_TRUE(StoreReadRounds(reader, "", "2000-01-01", 10, &rounds, &error)) << error;
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_TRUE(rounds[0].ended_at.has_value());
    EXPECT_FALSE(rounds[0].abandoned);
    StoreCloseReader(reader);
    StoreClose(store);
}

TEST_P(StoreEngine_, AReaderCannotWrite)
{
    WriteSample(db);
    std::string error;
    StoreDb *reader = StoreOpenReader(db.reader, &error);
    ASSERT_NE(reader, nullptr) << error;
    // Raw SQL goes past the reading functions, so the refusal has to come from the connection or
    // the role it was opened with.
    EXPECT_FALSE(DbExec(reader, "DELETE FROM boards").ok());
    StoreCloseReader(reader);
}

TEST_P(StoreEngine_, ASpoolSentTwiceIsWrittenOnce)
{
    std::string error;
    ASSERT_TRUE(StoreInit(db.owner, &error)) << error;
    const std::string spool = db.folder + "/spool";
    ASSERT_TRUE(SpoolAppend(spool, kUuid, RoundRecord(SampleRound()).dump(), &error)) << error;
    for (const StoreBoard &b : SampleBoards())
        ASSERT_TRUE(SpoolAppend(spool, kUuid, BoardRecord(kUuid, b).dump(), &error));
    // A spool file is named after the round and holds one JSON record to a line. Its content is
    // saved here because the file is gone from the spool once it has been sent.
    const std::string file = spool + "/" + kUuid + ".jsonl";
    const std::string content = ReadWholeFile(file);
    // The result counts files, not records: the one file holds a round and four boards.
    EXPECT_EQ(StoreSendSpools(db.station, spool, &error), 1) << error;
    EXPECT_TRUE(SpoolFiles(spool).empty());
    // Sent again, as a second station on the host would.
    ASSERT_TRUE(WriteWholeFile(file, std::vector<uint8_t>(content.begin(), content.end())));
    EXPECT_EQ(StoreSendSpools(db.station, spool, &error), 1) << error;

    StoreDb *reader = StoreOpenReader(db.reader, &error);
    ASSERT_NE(reader, nullptr) << error;
    std::vector<StoreBoardRow> history;
    ASSERT_TRUE(StoreReadHistory(reader, "c0ffee", 100, &history, &error));
    EXPECT_EQ(history.size(), 4u);
    std::vector<StoreYieldRow> yields;
    ASSERT_TRUE(StoreReadYield(reader, StoreYieldBy::Station, "2026-01-01", &yields, &error));
    ASSERT_EQ(yields.size(), 1u);
    // Still 4 and not 8: the yield counts, like the rows themselves, must not grow when the same
    // boards arrive again.
    EXPECT_EQ(yields[0].total, 4);
    StoreCloseReader(reader);
}

// Each process allocates for the same UIDs, in opposite orders, at once.
TEST_P(StoreEngine_, SerialNumbersFromTwoProcessesAtOnceAreDistinctAndKeptPerUid)
{
    std::string error;
    ASSERT_TRUE(StoreInit(db.owner, &error)) << error;
    constexpr int kUids = 60;
    // Runs in the forked process and opens its own store there, so that no database connection is
    // shared across the fork.
    const auto child = [&](int which) {
        StoreOptions options = OptionsIn(db);
        options.serial_first = 5000;
        Store *store = StoreOpen(db.station, options, &error);
        std::ofstream out(db.folder + "/serials." + std::to_string(which));
        for (int k = 0; store && k < kUids; ++k) {
            // Process 0 goes from 0 up to 59 and process 1 from 59 down to 0. Each is first with
            // some UIDs and finds others already numbered, and they are likely to collide around
            // the middle.
            const int i = which == 0 ? k : kUids - 1 - k;
            uint64_t serial = 0;
            if (StoreAllocateSerial(store, "uid-" + std::to_string(i), "station-" + std::to_string(which), &serial,
                                    &error))
                out << i << ' ' << serial << '\n';
        }
        // _exit runs no destructors, so the file must be closed by hand or its buffered lines
        // would be lost.
        out.close();
        StoreClose(store);
        // Leaves at once, so that the child does not return into GoogleTest, run the remaining
        // tests and drop the database that its parent is using. A store that failed to open gives
        // status 1.
        _exit(store ? 0 : 1);
    };
    pid_t pids[2];
    // Both children are started before either is waited for; waiting inside this loop would run
    // them one after the other and test no contention.
    for (int which = 0; which < 2; ++which)
        if ((pids[which] = fork()) == 0)
            child(which);
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::map<int, uint64_t> by_uid;
    for (int which = 0; which < 2; ++which) {
        std::ifstream in(db.folder + "/serials." + std::to_string(which));
        int uid, lines = 0;
        uint64_t serial;
        while (in >> uid >> serial) {
            ++lines;
            // emplace leaves an existing entry alone, so for the second file known.first is the
            // number the first process got, and the two must be equal.
            const auto known = by_uid.emplace(uid, serial);
            EXPECT_EQ(known.first->second, serial) << "uid-" << uid << " got two numbers";
        }
        // A failed allocation writes no line, so a full count shows that each process got a number
        // for every UID.
        EXPECT_EQ(lines, kUids);
    }
    std::set<uint64_t> distinct;
    for (const auto &entry : by_uid)
        distinct.insert(entry.second);
    // Together with the check above: 60 UIDs, 60 different numbers. Gaps in the sequence are
    // allowed, which is why the highest number is not compared with 5059.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kUids));
    EXPECT_EQ(*distinct.begin(), 5000u) << "--serial-first seeds the new sequence";

    // A later seed does not move a sequence in use; a re-burnt UID keeps its number.
    StoreOptions options = OptionsIn(db);
    options.serial_first = 1;
    Store *store = StoreOpen(db.station, options, &error);
    ASSERT_NE(store, nullptr) << error;
    uint64_t serial = 0;
    // Asked for by a station that has not seen this UID before: the number belongs to the UID, not
    // to the station that allocated it.
    ASSERT_TRUE(StoreAllocateSerial(store, "uid-7", "station-9", &serial, &error)) << error;
    EXPECT_EQ(serial, by_uid[7]);
    ASSERT_TRUE(StoreAllocateSerial(store, "uid-new", "station-9", &serial, &error)) << error;
    EXPECT_GT(serial, *distinct.rbegin());
    StoreClose(store);
}

TEST_P(StoreEngine_, AnOldSchemaIsMigratedAndKeepsItsRows)
{
    std::string error;
    StoreTarget target;
    ASSERT_TRUE(StoreParseTarget(db.owner, &target, &error));
    StoreDb owner;
    ASSERT_TRUE(DbOpen(target, false, StoreOptions{}, &owner, &error)) << error;
    // Stops at version 1 on purpose, to get a database as an old program would have left it.
    ASSERT_TRUE(SchemaMigrate(&owner, 1, &error)) << error;
    EXPECT_EQ(SchemaVersion(&owner), 1);
    // Inserted by plain SQL that names only columns present in version 1, since the record
    // functions write for the current schema.
    ASSERT_TRUE(DbExec(&owner,
                       "INSERT INTO rounds (uuid, station, started_at, heartbeat_at, ended_at) VALUES ($1, 'old',"
                       " '2026-12-01T10:00:00.000Z', '2026-12-01T10:00:00.000Z', '2026-12-01T10:05:00.000Z')",
                       {kUuid})
                    .ok());
    ASSERT_TRUE(DbExec(&owner,
                       "INSERT INTO boards (round_uuid, board_index, port, uid, outcome, ended_at) VALUES ($1, 0,"
                       " 'ttyS0', 'abcd', 'PASS', '2026-12-01T10:04:00.000Z')",
                       {kUuid})
                    .ok());
    DbClose(&owner);
    // The station's role may not migrate a PostgreSQL schema.
    if (db.engine == StoreEngine::Postgres) {
        EXPECT_EQ(StoreOpen(db.station, OptionsIn(db), &error), nullptr);
        EXPECT_NE(error.find("run VarnLine db init as the database owner"), std::string::npos) << error;
    }
    // On an existing schema StoreInit migrates it in place, as the owner, and must keep the two
    // rows above.
    ASSERT_TRUE(StoreInit(db.owner, &error)) << error;

    StoreDb *reader = StoreOpenReader(db.reader, &error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(SchemaVersion(reader), kStoreSchemaVersion);
    std::vector<StoreBoardRow> history;
    ASSERT_TRUE(StoreReadHistory(reader, "abcd", 10, &history, &error)) << error;
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].station, "old");
    std::vector<StoreYieldRow> yields;
    // The yield is read from summary rows, which version 1 did not fill. The board that ended at
    // 10:04 must therefore have been counted into hour 2026-12-01T10 by the migration.
    ASSERT_TRUE(StoreReadYield(reader, StoreYieldBy::Hour, "2026-12-01", &yields, &error)) << error;
    ASSERT_EQ(yields.size(), 1u) << "the boards before the summary rows are counted in them";
    EXPECT_EQ(yields[0].key, "2026-12-01T10");
    EXPECT_EQ(yields[0].passed, 1);
    StoreCloseReader(reader);
}

TEST_P(StoreEngine_, ASchemaThatNeedsANewerWriterIsRefusedAndANewerOneThatDoesNotIsWritten)
{
    std::string error;
    ASSERT_TRUE(StoreInit(db.owner, &error)) << error;
    // A later VarnLine added what this one does not know, and older writers may go on.
    ASSERT_TRUE(OwnerSql(db, "UPDATE schema_info SET value = '" + std::to_string(kStoreSchemaVersion + 1) +
                                 "' WHERE key = 'version'"));
    // A higher version alone does not stop a writer; what decides is the oldest_writer entry,
    // which has not been changed yet.
    Store *store = StoreOpen(db.station, OptionsIn(db), &error);
    ASSERT_NE(store, nullptr) << error;
    StoreClose(store);
    // Then one that older writers cannot live with.
    ASSERT_TRUE(OwnerSql(db, "UPDATE schema_info SET value = '99' WHERE key = 'oldest_writer'"));
    EXPECT_EQ(StoreOpen(db.station, OptionsIn(db), &error), nullptr);
    EXPECT_NE(error.find("update VarnLine"), std::string::npos) << error;
    // The owner is refused in the same way, so running db init cannot get round the limit.
    EXPECT_FALSE(StoreInit(db.owner, &error));
    EXPECT_NE(error.find("update VarnLine"), std::string::npos) << error;
}

TEST_P(StoreEngine_, QueryCommandsPrintTablesAndJsonLinesAndFailOnNoMatch)
{
    WriteSample(db);
    auto [status, out] = Command({"history", "1002", "--db", db.reader});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Contains(out, "ENDED")) << out;
    EXPECT_TRUE(Contains(out, "station-3")) << out;
    std::tie(status, out) = Command({"history", "c0ffee", "--db", db.reader});
    EXPECT_TRUE(Contains(out, "/dev/ttyq'\"; DROP TABLE boards;")) << out;
    // The hostile port is stored with its escape byte, so it is the table output that has to keep
    // it from the terminal.
    EXPECT_FALSE(Contains(out, "\x1B")) << "a board's escape sequence reaches the terminal";
    // Also covers the --db=VALUE spelling, and "-" as the name for standard output, which then
    // carries JSON lines and no table.
    std::tie(status, out) = Command({"history", "c0ffee", "--db=" + db.reader, "--json", "-"});
    EXPECT_EQ(status, 0);
    const auto lines = SplitLines(out);
    ASSERT_EQ(lines.size(), 4u) << out;
    const auto record = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(record["station"], "station-3");
    std::tie(status, out) = Command({"yield", "--by", "port", "--since", "2026-12-24", "--db", db.reader});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Contains(out, "/dev/ttyUSB0")) << out;
    std::tie(status, out) = Command({"rounds", "--station", "station-3", "--since", "2026-12-24", "--db", db.reader,
                                     "--json", db.folder + "/rounds.jsonl"});
    EXPECT_EQ(status, 0);
    // parse accepts a single JSON document and throws on anything after it, so this also shows
    // that exactly one round was written to the file.
    EXPECT_EQ(nlohmann::json::parse(ReadWholeFile(db.folder + "/rounds.jsonl"))["uuid"], kUuid);
    std::tie(status, out) = Command({"history", "--help"});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Contains(out, "usage: VarnLine history UID|SERIAL")) << out;

    // Status 1 means a valid query that matched nothing, status 2 a command line that could not be
    // understood. Neither may print anything to standard output.
    const struct {
        std::vector<std::string> words;
        int status;
    } misses[] = {
        {{"history", "deadbeef"}, 1},
        {{"rounds", "--station", "station-4", "--since", "2026-12-24"}, 1},
        {{"yield", "--since", "2027-01-01"}, 1},
        {{"yield", "--by", "colour"}, 2},
        {{"rounds", "--since", "last week"}, 2},
        {{"history"}, 2},
    };
    // Taken by copy, because the table is const and the database arguments are still to be added.
    // After that even the lone "history" has a second word for the message below.
    for (auto miss : misses) {
        miss.words.push_back("--db");
        miss.words.push_back(db.reader);
        std::tie(status, out) = Command(miss.words);
        EXPECT_EQ(status, miss.status) << miss.words[0] << " " << miss.words[1];
        EXPECT_TRUE(out.empty()) << out;
    }
}

TEST_P(StoreEngine_, PhaseEventsOlderThanTheirKeepArePrunedAndBoardsKept)
{
    std::string error;
    ASSERT_TRUE(StoreInit(db.owner, &error)) << error;
    // docs/line-setup.md: the station role may delete old phase events only.
    if (db.engine == StoreEngine::Postgres) {
        // braces kept: gtest's assertion macros end in an else of their own
        ASSERT_TRUE(OwnerSql(db, "GRANT DELETE ON phase_events TO varn_station"));
    }
    StoreOptions options = OptionsIn(db);
    options.keep_events_days = 30;
    Store *store = StoreOpen(db.station, options, &error);
    ASSERT_NE(store, nullptr) << error;
    StoreRound old_round = SampleRound();
    const std::string uuid = StoreBeginRound(store, old_round);
    // Years past the limit of 30 days, so it must go. The next event has no time of its own and
    // must be treated as recent, not as infinitely old.
    StorePhaseEvent(store, uuid, {0, "p", "u", "download", 0, false, "2020-01-01T00:00:00.000Z"});
    StorePhaseEvent(store, uuid, {0, "p", "u", "running", 0, false, ""});
    StoreBoard board = SampleBoards()[0];
    // As old as the pruned event, to show that the age limit applies to phase events and never to
    // board records.
    board.ended_at = "2020-01-01T00:00:09.000Z";
    StoreBoardRecord(store, uuid, board);
    EXPECT_TRUE(StoreFlush(store, 10000));
    StoreClose(store);
    StoreDb *reader = StoreOpenReader(db.reader, &error);
    ASSERT_NE(reader, nullptr) << error;
    const DbResult events = DbExec(reader, "SELECT phase FROM phase_events");
    ASSERT_EQ(events.rows.size(), 1u) << events.error;
    EXPECT_EQ(events.rows[0][0].value_or(""), "running");
    std::vector<StoreBoardRow> history;
    ASSERT_TRUE(StoreReadHistory(reader, board.uid, 10, &history, &error));
    EXPECT_EQ(history.size(), 1u);
    StoreCloseReader(reader);
}

// The function supplies the suffix of each test's name, which GoogleTest requires to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Engines, StoreEngine_, ::testing::Values(StoreEngine::Sqlite, StoreEngine::Postgres),
                         [](const auto &info) { return info.param == StoreEngine::Sqlite ? "Sqlite" : "Postgres"; });

// A record the database refuses by itself (here a board index that is no
// number, which PostgreSQL checks) is set aside, and blocks no other.
TEST(StoreEngines, ARefusedRecordIsSetAsideAndTheRestIsWritten)
{
    const TestDb db = MakeTestDb(StoreEngine::Postgres);
    std::string error;
    ASSERT_TRUE(StoreInit(db.owner, &error)) << error;
    const std::string spool = db.folder + "/spool";
    nlohmann::json bad = BoardRecord(kUuid, SampleBoards()[1]);
    bad["board_index"] = "one";
    // The bad record stands between two good ones, so the last board is written only if sending
    // goes on after the refusal.
    for (const nlohmann::json &record : {RoundRecord(SampleRound()), bad, BoardRecord(kUuid, SampleBoards()[0])})
        ASSERT_TRUE(SpoolAppend(spool, kUuid, record.dump(), &error)) << error;
    // The file counts as sent although one of its records was refused.
    EXPECT_EQ(StoreSendSpools(db.station, spool, &error), 1) << error;
    EXPECT_TRUE(SpoolFiles(spool).empty());
    // The refused record is kept beside the spool under a name that SpoolFiles does not list, so
    // it stays available to read but is not sent again.
    EXPECT_TRUE(Contains(ReadWholeFile(spool + "/" + kUuid + ".refused.jsonl"), "\"one\""));
    EXPECT_EQ(StoreSendSpools(db.station, spool, &error), 0) << "a refused record is sent again";

    StoreDb *reader = StoreOpenReader(db.reader, &error);
    ASSERT_NE(reader, nullptr) << error;
    std::vector<StoreBoardRow> history;
    ASSERT_TRUE(StoreReadHistory(reader, "c0ffee", 100, &history, &error));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].board_index, 0);
    StoreCloseReader(reader);
    DropTestDb(db);
}

// One round gives the same records in both stores, byte for byte.
TEST(StoreEngines, TheSameRoundGivesTheSameRecordsInBoth)
{
    std::map<StoreEngine, std::string> out;
    for (StoreEngine engine : {StoreEngine::Sqlite, StoreEngine::Postgres}) {
        const TestDb db = MakeTestDb(engine);
        WriteSample(db);
        // Joins the JSON lines of three queries into one text, so that a difference in a value,
        // its format, the field order or the row order shows up in one comparison.
        out[engine] =
            Command({"history", "c0ffee", "--db", db.reader, "--json", "-"}).second +
            Command({"rounds", "--since", "2026-01-01", "--db", db.reader, "--json", "-"}).second +
            Command({"yield", "--by", "port", "--since", "2026-01-01", "--db", db.reader, "--json", "-"}).second;
        DropTestDb(db);
    }
    // Two empty outputs would be equal too, so the comparison proves something only if there was
    // output.
    EXPECT_FALSE(out[StoreEngine::Sqlite].empty());
    EXPECT_EQ(out[StoreEngine::Sqlite], out[StoreEngine::Postgres]);
}

}  // namespace
