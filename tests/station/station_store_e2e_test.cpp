// VarnLine's rounds in the results store, against VarnSim over real
// pseudo-terminals, on SQLite files and on the test PostgreSQL cluster
// (fixture "postgres"): the same records in both, an outage in the middle
// of a round, a full disk, serial numbers from two stations at once, and
// hostile names and replies.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <glob.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "station_process.h"
#include "store_test_db.h"
#include "test_support.h"
#include "varnsim_launcher.h"

namespace {

using nlohmann::json;

constexpr char kUidBase[] = "4b375801202612220011aa0000000000";
constexpr uint32_t kSerialAt = 16;

class StationStoreE2E : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir = MakeTempDir("/tmp/station_store_e2e_");
        ASSERT_FALSE(dir.empty());
        image = ImageBytes(6144, 0x20030000, 0x20050041, [](size_t i) { return uint8_t(i * 7); });
        ASSERT_TRUE(WriteWholeFile(dir + "/image.bin", image));
    }
    void TearDown() override
    {
        for (VarnSimProcess &sim : sims)
            StopVarnSim(&sim);
        if (!mounted.empty())
            umount2(mounted.c_str(), MNT_DETACH);
        if (!ownCluster.empty())
            StopOwnCluster(ownCluster);
        RemoveTree(dir);
    }
    // The ports of a new VarnSim whose UIDs no other in the test has.
    std::vector<std::string> Sim(std::vector<std::string> options, int ports = 1)
    {
        char own[8];
        std::snprintf(own, sizeof own, "%02x", unsigned(sims.size() * 8));
        std::string uid = std::string(kUidBase).replace(24, 2, own);
        options.insert(options.end(), {"--baud", "0", "--ports", std::to_string(ports), "--lifetime", "300"});
        if (std::find(options.begin(), options.end(), "--uid") == options.end())
            options.insert(options.end(), {"--uid", uid});
        sims.emplace_back();
        EXPECT_TRUE(StartVarnSim(options, ports, &sims.back()));
        return sims.back().ports;
    }
    int Station(std::vector<std::string> arguments, std::string *out = nullptr)
    {
        std::string ignored;
        return RunStation(arguments, dir, out ? out : &ignored, 90000);
    }
    // A query command's JSON lines.
    std::vector<json> Query(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.end(), {"--json", "-"});
        std::string out;
        RunStation(arguments, dir, &out, 30000);
        std::vector<json> lines;
        for (const std::string &line : SplitLines(out))
            lines.push_back(json::parse(line));
        return lines;
    }
    std::vector<json> JsonFile(const std::string &name)
    {
        std::vector<json> lines;
        for (const std::string &line : SplitLines(ReadWholeFile(dir + "/" + name)))
            lines.push_back(json::parse(line));
        return lines;
    }
    TestDb Postgres(const std::string &cluster = VARN_PG_STATE)
    {
        TestDb db = MakeTestDb(StoreEngine::Postgres, cluster);
        EXPECT_EQ(Station({"db", "init", "--db", db.owner}), 0);
        return db;
    }

    std::string dir;
    std::vector<uint8_t> image;
    std::vector<VarnSimProcess> sims;
    std::string mounted, ownCluster;
};

// The board records waiting in a spool folder.
size_t SpooledBoards(const std::string &folder)
{
    glob_t found = {};
    size_t boards = 0;
    if (glob((folder + "/*.jsonl").c_str(), 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; ++i)
            for (const std::string &line : SplitLines(ReadWholeFile(found.gl_pathv[i])))
                boards += json::parse(line).value("kind", "") == "board";
    globfree(&found);
    return boards;
}

// What a board's history says, less what differs from one round to the
// next (times, the round, the log's path).
json Comparable(json record)
{
    for (const char *key : {"ended_at", "round", "seconds", "log_path"})
        record.erase(key);
    return record;
}

// A port whose name holds quotes, SQL and bytes that are not UTF-8, and an
// image whose passing reply does too: stored and read back identically from
// SQLite and PostgreSQL, and the same text as in the JSON lines.
TEST_F(StationStoreE2E, BothStoresHoldTheSameRecordsOfHostileText)
{
    const std::string hostileName = dir + "/it's \"x\" '; DROP TABLE boards; -- \xff\xfe";
    std::string hostile = Sim({"--link", hostileName, "--pass-text",
                               "algo_result:PASS '; DROP TABLE rounds; -- \"q\" \\xff\\xc3(\\r\\nOK\\r\\n"})[0];
    std::string plain = Sim({})[0];
    ASSERT_FALSE(hostile.empty());
    TestDb pg = Postgres();
    const std::string stores[] = {"line.db", pg.station};
    std::vector<std::vector<json>> histories;
    for (size_t s = 0; s < 2; ++s) {
        std::string results = "r" + std::to_string(s) + ".json";
        ASSERT_EQ(Station({"--db", stores[s], "--station", "st'1", "--plain", "--json", results, "burn", "image.bin",
                           hostileName, plain}),
                  0);
        std::vector<json> lines = JsonFile(results);
        ASSERT_EQ(lines.size(), 2u);
        // The plain port, /dev/pts/N, first.
        std::sort(lines.begin(), lines.end(), [](const json &a, const json &b) { return a["port"] < b["port"]; });
        std::vector<json> history;
        for (const json &line : lines) {
            std::vector<json> found = Query({"history", line["uid"], "--db", stores[s]});
            ASSERT_EQ(found.size(), 1u) << line;
            EXPECT_EQ(found[0]["port"], line["port"]);
            EXPECT_EQ(found[0]["last_text"], line["image_text"]);
            history.push_back(Comparable(found[0]));
        }
        histories.push_back(history);
    }
    EXPECT_EQ(histories[0], histories[1]);
    EXPECT_EQ(histories[0][1]["port"], dir + "/it's \"x\" '; DROP TABLE boards; -- \\xFF\\xFE");
    EXPECT_EQ(histories[0][1]["station"], "st'1");
    EXPECT_EQ(histories[0][1]["last_text"], "algo_result:PASS '; DROP TABLE rounds; -- \"q\" \\xFF\\xC3(\\r\\nOK");
    EXPECT_EQ(histories[0][0]["outcome"], "PASS");
    EXPECT_EQ(histories[0][1]["outcome"], "PASS");
    // Nothing was dropped: both tables still answer.
    for (const std::string &store : stores)
        EXPECT_EQ(Query({"rounds", "--db", store}).size(), 1u) << store;
    DropTestDb(pg);
}

// The server stopped in the middle of a round and started after it: the
// round ends as its boards decide, its records wait in the spool, the next
// start sends them, and each is there once.
TEST_F(StationStoreE2E, PostgresStoppedMidRoundLosesNothing)
{
    ownCluster = dir + "/pg.env";
    ASSERT_TRUE(StartOwnCluster(ownCluster));
    TestDb pg = Postgres(ownCluster);
    std::vector<std::string> ports = Sim({}, 4);
    std::vector<std::string> arguments = {"--db", pg.station, "--plain", "--json", "r.json", "burn", "image.bin"};
    arguments.insert(arguments.end(), ports.begin(), ports.end());
    StationProcess station;
    ASSERT_TRUE(StartStation(arguments, dir, "", &station));
    ASSERT_TRUE(WaitForOutput(&station, "download", 20000)) << station.out;
    ASSERT_TRUE(PauseCluster(ownCluster));
    EXPECT_EQ(FinishStation(&station, 90000), 0) << station.out;
    std::string screen = station.out + ReadWholeFile(station.errPath);
    EXPECT_NE(screen.find("cannot take records"), std::string::npos) << screen;
    ASSERT_TRUE(ResumeCluster(ownCluster));
    // The next round sends the spool first; a second send is no news.
    EXPECT_EQ(Station({"--db", pg.station, "--plain", "uid", Sim({})[0]}), 0);
    EXPECT_EQ(SpooledBoards(dir + "/varnline-spool"), 0u);
    EXPECT_EQ(Station({"sync", "--db", pg.station}), 0);
    std::vector<json> lines = JsonFile("r.json");
    ASSERT_EQ(lines.size(), 4u);
    for (const json &line : lines)
        EXPECT_EQ(Query({"history", line["uid"], "--db", pg.station}).size(), 1u) << line["uid"];
    std::vector<json> rounds = Query({"rounds", "--db", pg.station});
    ASSERT_EQ(rounds.size(), 2u);
    for (const json &round : rounds) {
        EXPECT_EQ(round["boards"], round["command"] == "burn" ? 4 : 1);
        EXPECT_EQ(round["state"], "ended");
    }
    DropTestDb(pg);
}

// The SQLite file's disk full: the round goes on, its records wait in the
// spool (on another disk), and the earlier round's records stay.
TEST_F(StationStoreE2E, FullDiskKeepsRecordsInTheSpool)
{
    std::string disk = dir + "/disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "): no full disk to test on";
    mounted = disk;
    const std::string db = disk + "/varnline.db";
    std::string first = Sim({})[0];
    ASSERT_EQ(Station({"--db", db, "--plain", "--json", "r1.json", "burn", "image.bin", first}), 0);
    // Fill the disk to its last byte.
    std::FILE *filler = std::fopen((disk + "/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    std::vector<char> block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0)
        continue;
    std::fclose(filler);
    std::vector<std::string> ports = Sim({}, 3);
    std::string out;
    EXPECT_EQ(
        Station({"--db", db, "--plain", "--json", "r2.json", "burn", "image.bin", ports[0], ports[1], ports[2]}, &out),
        0)
        << out;
    EXPECT_NE(out.find("cannot take records"), std::string::npos) << out;
    EXPECT_EQ(SpooledBoards(dir + "/varnline-spool"), 3u);
    ASSERT_EQ(unlink((disk + "/filler").c_str()), 0);
    EXPECT_EQ(Station({"sync", "--db", db}), 0);
    std::vector<json> lines = JsonFile("r1.json");
    std::vector<json> later = JsonFile("r2.json");
    lines.insert(lines.end(), later.begin(), later.end());
    ASSERT_EQ(lines.size(), 4u);
    for (const json &line : lines)
        EXPECT_EQ(Query({"history", line["uid"], "--db", db}).size(), 1u) << line["uid"];
}

std::string Text(const std::vector<uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The image a board with this serial number burns: "SN%08u" at kSerialAt.
std::vector<uint8_t> WithSerial(std::vector<uint8_t> image, uint64_t serial)
{
    char text[16];
    std::snprintf(text, sizeof text, "SN%08llu", static_cast<unsigned long long>(serial));
    std::copy(text, text + 10, image.begin() + kSerialAt);
    return image;
}

// Two stations allocating at the same moment into one database: every
// number distinct; a board burnt again keeps its number, and its burnt
// image really holds it (VarnSim passes only that image).
TEST_F(StationStoreE2E, TwoStationsGetDistinctSerialsAndAReburnKeepsItsOwn)
{
    TestDb pg = Postgres();
    const std::vector<std::string> serialOptions = {
        "--db",           pg.station, "--serial-at", std::to_string(kSerialAt), "--serial-format", "SN%08u",
        "--serial-first", "1000",     "--plain"};
    StationProcess stations[2];
    for (int s = 0; s < 2; ++s) {
        std::vector<std::string> arguments = serialOptions;
        arguments.insert(arguments.end(), {"--station", "st" + std::to_string(s), "--json",
                                           "r" + std::to_string(s) + ".json", "burn", "image.bin"});
        std::vector<std::string> ports = Sim({}, 3);
        arguments.insert(arguments.end(), ports.begin(), ports.end());
        ASSERT_TRUE(StartStation(arguments, dir, "", &stations[s]));
    }
    std::set<uint64_t> serials;
    json first;
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(FinishStation(&stations[s], 90000), 0) << stations[s].out;
        for (const json &line : JsonFile("r" + std::to_string(s) + ".json")) {
            ASSERT_EQ(line["result"], "PASS") << line;
            uint64_t serial = std::stoull(line["serial"].get<std::string>());
            EXPECT_GE(serial, 1000u);
            serials.insert(serial);
            first = line;
            // The record names the board's own copy, which holds its number.
            EXPECT_EQ(ReadWholeFile(dir + "/varnline-logs/images/" + line["image_sha256"].get<std::string>() + ".bin"),
                      Text(WithSerial(image, serial)));
        }
    }
    EXPECT_EQ(serials.size(), 6u);

    uint64_t serial = std::stoull(first["serial"].get<std::string>());
    ASSERT_TRUE(WriteWholeFile(dir + "/expected.bin", WithSerial(image, serial)));
    std::string again = Sim({"--uid", first["uid"], "--expected-image", dir + "/expected.bin"})[0];
    std::vector<std::string> arguments = serialOptions;
    arguments.insert(arguments.end(), {"--json", "again.json", "burn", "image.bin", again});
    EXPECT_EQ(Station(arguments), 0);
    std::vector<json> lines = JsonFile("again.json");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["result"], "PASS") << lines[0];
    EXPECT_EQ(lines[0]["serial"], first["serial"]);
    EXPECT_EQ(Query({"history", first["serial"], "--db", pg.station}).size(), 2u);
    DropTestDb(pg);
}

// A board that cannot have its own number is not burnt; a number that
// would lie past the image is a usage error before any board.
TEST_F(StationStoreE2E, NoSerialNoBurn)
{
    struct Case {
        std::string db, uid, format;
        int status;
        std::string meaning;
    };
    const Case cases[] = {
        {"postgresql://nobody@127.0.0.1:1/line", "", "SN%08u", 1, "no serial number: the store cannot be reached"},
        {"line.db", std::string(32, '0'), "SN%08u", 1, "no serial number for an unprogrammed UID"},
        {"line.db", "", "SN%08u", 2, ""},  // at 4 bytes before the end
        {"line.db", "", "u64le", 0, "PASS"},
    };
    std::vector<std::string> ports = Sim({}, 2);
    std::string unprogrammed = Sim({"--uid", std::string(32, '0')})[0];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.db + " " + c.format);
        std::string port = c.uid.empty() ? ports[0] : unprogrammed;
        std::string at = c.status == 2 ? std::to_string(image.size() - 4) : std::to_string(kSerialAt);
        std::remove((dir + "/r.json").c_str());
        EXPECT_EQ(Station({"--db", c.db, "--serial-at", at, "--serial-format", c.format, "--plain", "--json", "r.json",
                           "burn", "image.bin", port}),
                  c.status);
        std::vector<json> lines = JsonFile("r.json");
        ASSERT_EQ(lines.size(), c.status == 2 ? 0u : 1u);
        if (lines.empty())
            continue;
        EXPECT_EQ(lines[0]["meaning"], c.meaning);
        EXPECT_EQ(lines[0]["step"], c.status == 0 ? "burn" : "uid");
        EXPECT_EQ(lines[0]["serial"] == "", c.status != 0);
    }
}

// Milliseconds since the epoch of "2026-12-24T15:04:05.123Z".
long long UtcMs(const std::string &iso)
{
    struct tm t = {};
    int ms = 0;
    if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec, &ms) != 7)
        return -1;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<long long>(timegm(&t)) * 1000 + ms;
}

// A station that dies in the middle of a round leaves the round without an
// end, its heartbeat as recent as the last few seconds it ran.
TEST_F(StationStoreE2E, HeartbeatWhileTheRoundRuns)
{
    StationProcess station;
    ASSERT_TRUE(StartStation({"--plain", "burn", "image.bin", Sim({})[0]}, dir, "", &station));
    ASSERT_TRUE(WaitForOutput(&station, "polling", 20000)) << station.out;
    kill(station.pid, SIGKILL);
    FinishStation(&station, 10000);
    std::vector<json> rounds = Query({"rounds"});
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_TRUE(rounds[0]["ended_at"].is_null());
    long long alive = UtcMs(rounds[0]["heartbeat_at"]) - UtcMs(rounds[0]["started_at"]);
    EXPECT_GE(alive, 5000) << rounds[0];
    EXPECT_LT(alive, 10000) << rounds[0];
}

// The download's estimate reaches the store as it moves, in steps, marked
// as an estimate, so that a screen elsewhere can show it.
TEST_F(StationStoreE2E, TheDownloadsEstimateReachesTheStore)
{
    // A paced line and a 64 KiB image: a download of over half a second.
    ASSERT_TRUE(WriteWholeFile(dir + "/large.bin",
                               ImageBytes(65536, 0x20030000, 0x20050041, [](size_t i) { return uint8_t(i); })));
    sims.emplace_back();
    ASSERT_TRUE(StartVarnSim({"--ports", "1", "--lifetime", "300", "--uid", kUidBase}, 1, &sims.back()));
    EXPECT_EQ(Station({"burn", "large.bin", sims.back().ports[0]}), 0);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir + "/varnline.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT progress, progress_estimated FROM phase_events "
                                 "WHERE progress_estimated <> 0 ORDER BY at, rowid",
                                 -1, &query, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    std::vector<int> estimates;
    while (sqlite3_step(query) == SQLITE_ROW)
        estimates.push_back(sqlite3_column_int(query, 0));
    sqlite3_finalize(query);
    sqlite3_close(db);
    ASSERT_GE(estimates.size(), 3u);
    EXPECT_EQ(estimates.front(), 0);
    EXPECT_TRUE(std::is_sorted(estimates.begin(), estimates.end()));
    EXPECT_GE(estimates.back(), 50);
}

}  // namespace
