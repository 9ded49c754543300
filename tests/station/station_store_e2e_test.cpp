// VarnLine's rounds in the results store, against VarnSim over real
// pseudo-terminals, on SQLite files and on the test PostgreSQL cluster
// (fixture "postgres"): the same records in both, an outage in the middle
// of a round, a full disk, serial numbers from two stations at once, and
// hostile names and replies.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

}  // namespace
