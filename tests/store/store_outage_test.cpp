// The store when its database goes away: a PostgreSQL server stopped in
// the middle of a round and started again, and an SQLite file on a full
// disk. Every board record arrives exactly once, through the spool.
#include "store.h"
#include "store_read.h"
#include "store_spool.h"
#include "store_test_db.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/mount.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

std::mutex g_mutex;
std::vector<std::string> g_notices;
void CollectNotice(const std::string &line)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_notices.push_back(line);
}

int NoticesWith(const std::string &part)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    int n = 0;
    for (const std::string &line : g_notices)
        n += Contains(line, part) ? 1 : 0;
    return n;
}

StoreBoard Board(int index, size_t log_bytes = 100)
{
    StoreBoard b;
    b.board_index = index;
    b.port = "/dev/ttyUSB" + std::to_string(index % 8);
    b.uid = "b0a4d" + std::to_string(1000 + index);
    b.outcome = index % 5 == 0 ? "FAIL" : "PASS";
    b.step = "result";
    b.log_text = std::string(log_bytes, 'x');
    return b;
}

// The records a reader finds: boards of the round and their summary count.
void ExpectBoardsOnce(const std::string &db_value, int boards)
{
    std::string error;
    StoreDb *reader = StoreOpenReader(db_value, &error);
    ASSERT_NE(reader, nullptr) << error;
    StoreRoundRow round;
    std::vector<StoreBoardRow> rows;
    ASSERT_TRUE(StoreReadRound(reader, "7a1d9c52-5b3e-4f60-8a71-2c4d6e8f0a1b", &round, &rows, &error)) << error;
    ASSERT_EQ(static_cast<int>(rows.size()), boards);
    for (int i = 0; i < boards; ++i)
        EXPECT_EQ(rows[i].board_index, i);
    std::vector<StoreYieldRow> yields;
    ASSERT_TRUE(StoreReadYield(reader, StoreYieldBy::Station, "2000-01-01", &yields, &error)) << error;
    ASSERT_EQ(yields.size(), 1u);
    EXPECT_EQ(yields[0].total, boards) << "a board counted twice or not at all";
    EXPECT_TRUE(round.ended_at.has_value());
    StoreCloseReader(reader);
}

StoreRound Round()
{
    StoreRound r;
    r.uuid = "7a1d9c52-5b3e-4f60-8a71-2c4d6e8f0a1b";
    r.station = "outage";
    r.command = "burn";
    return r;
}

bool FlushWithin(Store *store, int seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until)
        if (StoreFlush(store, 500))
            return true;
    return false;
}

TEST(StoreOutage, APostgresServerStoppedMidRoundGetsEveryRecordOnceWhenBack)
{
    const std::string state = MakeTempFile("/tmp/varn-outage-cluster.");
    ASSERT_TRUE(StartOwnCluster(state));
    const TestDb db = MakeTestDb(StoreEngine::Postgres, state);
    std::string error;
    ASSERT_TRUE(StoreInit(db.owner, &error)) << error;
    StoreOptions options;
    options.spool_folder = db.folder + "/varnline-spool";
    options.notice = CollectNotice;
    options.connect_timeout_seconds = 1;
    Store *store = StoreOpen(db.station, options, &error);
    ASSERT_NE(store, nullptr) << error;
    const std::string uuid = StoreBeginRound(store, Round());
    for (int i = 0; i < 10; ++i)
        StoreBoardRecord(store, uuid, Board(i));
    EXPECT_TRUE(StoreFlush(store, 10000));

    ASSERT_TRUE(PauseCluster(state));
    // Recording a board does not wait for the database.
    const auto before = std::chrono::steady_clock::now();
    for (int i = 10; i < 20; ++i)
        StoreBoardRecord(store, uuid, Board(i));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
    EXPECT_FALSE(StoreFlush(store, 10000)) << "the store says it is up to date while its server is down";
    EXPECT_EQ(NoticesWith("cannot take records"), 1);
    EXPECT_EQ(SpoolFiles(options.spool_folder).size(), 1u);

    ASSERT_TRUE(ResumeCluster(state));
    for (int i = 20; i < 30; ++i)
        StoreBoardRecord(store, uuid, Board(i));
    StoreEndRound(store, uuid, {"", 30, 24, 6, 0});
    EXPECT_TRUE(FlushWithin(store, 20));
    StoreClose(store);
    EXPECT_EQ(NoticesWith("caught up"), 1);
    EXPECT_EQ(NoticesWith("cannot take records"), 1) << "one line when it falls behind, not one per record";
    EXPECT_TRUE(SpoolFiles(options.spool_folder).empty());
    ExpectBoardsOnce(db.reader, 30);
    DropTestDb(db);
    StopOwnCluster(state);
}

// Another program (a spreadsheet import, the sqlite3 shell) holding the
// SQLite file's write lock past the store's lock time-out.
TEST(StoreOutage, ASqliteFileLockedByAnotherProgramSpoolsUntilTheLockIsGone)
{
    const TestDb db = MakeTestDb(StoreEngine::Sqlite);
    std::string error;
    ASSERT_TRUE(StoreInit(db.owner, &error)) << error;
    StoreOptions options;
    options.spool_folder = db.folder + "/varnline-spool";
    options.notice = CollectNotice;
    options.busy_timeout_milliseconds = 200;
    Store *store = StoreOpen(db.station, options, &error);
    ASSERT_NE(store, nullptr) << error;
    const std::string uuid = StoreBeginRound(store, Round());
    StoreBoardRecord(store, uuid, Board(0));
    EXPECT_TRUE(StoreFlush(store, 10000));

    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(db.station.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 1; i < 6; ++i)
        StoreBoardRecord(store, uuid, Board(i));
    StoreEndRound(store, uuid, {"", 6, 5, 1, 0});
    EXPECT_FALSE(StoreFlush(store, 10000));
    EXPECT_EQ(NoticesWith("cannot take records"), 1);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    EXPECT_TRUE(FlushWithin(store, 20));
    StoreClose(store);
    EXPECT_EQ(NoticesWith("caught up"), 1);
    ExpectBoardsOnce(db.reader, 6);
    DropTestDb(db);
}

TEST(StoreOutage, AFullDiskForTheSqliteFileKeepsEarlierRecordsAndSpoolsTheRest)
{
    const std::string folder = MakeTempDir("/tmp/varn-full-disk.");
    const std::string disk = folder + "/disk";
    ASSERT_EQ(system(("mkdir -p '" + disk + "'").c_str()), 0);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
        RemoveTree(folder);
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root or CAP_SYS_ADMIN): " << strerror(errno);
    }
    // Unmounted however the test ends.
    struct Unmount {
        std::string path;
        ~Unmount()
        {
            umount(path.c_str());
        }
    } unmount{disk};
    const std::string db_path = disk + "/varnline.db";
    StoreOptions options;
    options.spool_folder = folder + "/varnline-spool";
    options.notice = CollectNotice;
    std::string error;
    ASSERT_TRUE(StoreInit(db_path, &error)) << error;
    Store *store = StoreOpen(db_path, options, &error);
    ASSERT_NE(store, nullptr) << error;
    const std::string uuid = StoreBeginRound(store, Round());
    for (int i = 0; i < 5; ++i)
        StoreBoardRecord(store, uuid, Board(i));
    EXPECT_TRUE(StoreFlush(store, 10000));
    // Each log takes 64 KiB of the 256: the disk fills within a few boards.
    for (int i = 5; i < 12; ++i)
        StoreBoardRecord(store, uuid, Board(i, 64 * 1024));
    StoreEndRound(store, uuid, {"", 12, 10, 2, 0});
    EXPECT_FALSE(StoreFlush(store, 10000));
    StoreClose(store);
    EXPECT_EQ(NoticesWith("cannot take records"), 1);
    ASSERT_EQ(SpoolFiles(options.spool_folder).size(), 1u);

    // The file on the full disk still holds everything written before.
    std::string read_error;
    StoreDb *reader = StoreOpenReader(db_path, &read_error);
    ASSERT_NE(reader, nullptr) << read_error;
    StoreRoundRow round;
    std::vector<StoreBoardRow> rows;
    ASSERT_TRUE(StoreReadRound(reader, uuid, &round, &rows, &read_error)) << read_error;
    ASSERT_GE(rows.size(), 5u);
    StoreCloseReader(reader);

    // Room again (the same file moved to a disk with space): the spool
    // brings the rest, each board once.
    const std::string roomy = folder + "/varnline.db";
    ASSERT_EQ(system(("cp '" + db_path + "'* '" + folder + "/'").c_str()), 0);
    umount(disk.c_str());
    EXPECT_EQ(StoreSendSpools(roomy, options.spool_folder, &error), 1) << error;
    ExpectBoardsOnce(roomy, 12);
    RemoveTree(folder);
}

}  // namespace
