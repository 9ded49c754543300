// The dashboard's own rules: its command line, the token, the request
// parameters and the CSV export.
#include <gtest/gtest.h>

#include <fstream>

#include "access_token.h"
#include "csv_table.h"
#include "live_feed.h"
#include "request_checks.h"
#include "serve_options.h"
#include "test_support.h"

namespace {

// Calls the dashboard's free functions directly with literal input, with no server running, and
// checks results, out-parameters and, for refused arguments, a piece of the error text. The parser
// tests set accepted input beside near misses, so that a failure points at one rule. The CSV and
// live view tests compare whole results, which makes order and exact bytes count. Only the token
// file test touches the disk.
TEST(ServeOptions, DefaultsToLoopbackAndTheStationsDatabase)
{
    ServeOptions options;
    std::string error;
    ASSERT_TRUE(ParseServeOptions({}, &options, &error));
    EXPECT_EQ(options.db, "varnline.db");
    EXPECT_EQ(options.listenHost, "127.0.0.1");
    EXPECT_EQ(options.listenPort, 8080);
    EXPECT_TRUE(options.tokenFile.empty());
}

TEST(ServeOptions, ListenAddresses)
{
    // A refused row's host and port are fillers, since both are compared only when fits is true.
    // Port 65535 is accepted and 65536 is one too many. An IPv6 host needs its brackets, which are
    // stripped: [::1]:8443 gives ::1, while ::1:8080 is refused.
    struct Case {
        const char *text;
        bool fits;
        const char *host;
        int port;
    } cases[] = {
        {"0.0.0.0:80", true, "0.0.0.0", 80},
        {"[::1]:8443", true, "::1", 8443},
        {"line-pc:65535", true, "line-pc", 65535},
        {"127.0.0.1:0", true, "127.0.0.1", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:80x", false, "", 0},
        {"127.0.0.1", false, "", 0},
        {":8080", false, "", 0},
        {"::1:8080", false, "", 0},
        {"[]:8080", false, "", 0},
    };
    for (const Case &c : cases) {
        std::string host;
        int port = 0;
        EXPECT_EQ(ParseListenAddress(c.text, &host, &port), c.fits) << c.text;
        if (c.fits) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(ServeOptions, RefusesATokenOnTheCommandLineAndNoStore)
{
    struct Case {
        std::vector<std::string> arguments;
        const char *reason;
    } cases[] = {
        {{"--token", "secret"}, "never from the command line"},
        {{"--db", "none"}, "needs a store"},
        {{"--db"}, "--db needs a value"},
        {{"--listen", "nowhere"}, "ADDRESS:PORT"},
        {{"--color"}, "unknown argument"},
    };
    for (const Case &c : cases) {
        ServeOptions options;
        std::string error;
        EXPECT_FALSE(ParseServeOptions(c.arguments, &options, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(AccessToken, FromTheFilesFirstLine)
{
    std::string dir = MakeTempDir("/tmp/dashboard-token-");
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/token";
    // The unnamed stream is destroyed at the end of the statement, which closes the file before
    // ReadTokenFile opens it. The blanks around the token must be trimmed.
    std::ofstream(path) << "  0123456789abcdef0123  \nsecond line\n";
    std::string token, error;
    ASSERT_TRUE(ReadTokenFile(path, &token, &error)) << error;
    EXPECT_EQ(token, "0123456789abcdef0123");

    // The semicolon entry is 20 characters long, like the accepted token, so its length cannot be
    // why it is refused. The last entry leaves the file empty.
    for (const char *bad : {"short\n", "has a blank in it 0123456789\n", "semi;colon0123456789\n", ""}) {
        std::ofstream(path, std::ios::trunc) << bad;
        EXPECT_FALSE(ReadTokenFile(path, &token, &error)) << bad;
    }
    EXPECT_FALSE(ReadTokenFile(dir + "/missing", &token, &error));
    RemoveTree(dir);
}

TEST(AccessToken, BearerHeaderOrCookie)
{
    const std::string token = "0123456789abcdef0123";
    EXPECT_TRUE(RequestCarriesToken("Bearer " + token, "", token));
    EXPECT_TRUE(RequestCarriesToken("", "theme=dark; varn_token=" + token + "; x=1", token));
    EXPECT_TRUE(RequestCarriesToken("", "varn_token=" + token, token));
    EXPECT_FALSE(RequestCarriesToken("", "", token));
    // Near misses from here on: a character too many, the first one missing, another scheme, a
    // cookie whose name merely ends in varn_token. A comparison by prefix or substring would let
    // some of them through.
    EXPECT_FALSE(RequestCarriesToken("Bearer " + token + "x", "", token));
    EXPECT_FALSE(RequestCarriesToken("Bearer " + token.substr(1), "", token));
    EXPECT_FALSE(RequestCarriesToken("Basic " + token, "", token));
    EXPECT_FALSE(RequestCarriesToken("", "xvarn_token=" + token, token));
    EXPECT_FALSE(RequestCarriesToken("", "varn_token=" + token + "0", token));
}

TEST(RequestChecks, SearchKeysAndRoundNames)
{
    std::string why;
    for (const char *key : {"0123456789ABCDEF", "SN0000", "12", "a-b.c:d"})
        EXPECT_TRUE(SearchKeyFits(key, &why)) << key;
    // Percent and underscore are wildcards in an SQL LIKE pattern, where such a key could match
    // more than its own text. The byte 0xff never occurs in valid UTF-8.
    for (const char *key : {"", "50%", "a_b", "x' OR 1=1", "<script>", "\xff"})
        EXPECT_FALSE(SearchKeyFits(key, &why)) << key;
    EXPECT_FALSE(SearchKeyFits(std::string(kMaxSearchKeyLength + 1, 'A'), &why));

    EXPECT_TRUE(UuidFits("123e4567-e89b-12d3-a456-426614174000", &why));
    EXPECT_FALSE(UuidFits("123e4567-e89b-12d3-a456-42661417400", &why));
    EXPECT_FALSE(UuidFits("123e4567xe89b-12d3-a456-426614174000", &why));
    EXPECT_FALSE(UuidFits("123e4567-e89b-12d3-a456-42661417400g", &why));

    int value = 0;
    EXPECT_TRUE(LimitParameter("", &value, &why));
    EXPECT_EQ(value, kDefaultRowLimit);
    // 1e3 must not be read as 1, and 99999999999 does not fit a 32-bit int, so a conversion that
    // stops early or wraps shows here.
    for (const char *limit : {"0", "-1", "5001", "1e3", "99999999999"})
        EXPECT_FALSE(LimitParameter(limit, &value, &why)) << limit;
    // Unlike the limit, a board index has no default, and 0 is valid because it names the first
    // board.
    EXPECT_FALSE(BoardIndexParameter("", &value, &why));
    EXPECT_TRUE(BoardIndexParameter("0", &value, &why));

    std::string since;
    EXPECT_TRUE(SinceParameter("", "fallback", &since, &why));
    EXPECT_EQ(since, "fallback");
    EXPECT_FALSE(SinceParameter("yesterday", "", &since, &why));
}

TEST(CsvExport, QuotesAndDefusesFormulas)
{
    nlohmann::json rows = nlohmann::json::array();
    rows.push_back({{"text", "=HYPERLINK(\"x\")"}, {"number", -4}});
    rows.push_back({{"text", "+1"}, {"number", 2.5}});
    rows.push_back({{"text", "-1"}, {"number", nullptr}});
    // Without a number key the field comes out empty, just as it does for the null above.
    rows.push_back({{"text", "@SUM(A1)"}});
    rows.push_back({{"text", "\tx"}});
    rows.push_back({{"text", "\rx"}});
    rows.push_back({{"text", "plain, with comma"}, {"number", 0}});
    rows.push_back({{"text", "line\nbreak"}});
    rows.push_back({{"text", "a=b"}});
    // The apostrophe stands inside the CSV quotes, and inner quotes are doubled. Only strings get
    // it: the number -4 stays bare, the text -1 does not. A tab needs just the apostrophe, a
    // carriage return needs quotes too, and a=b is unchanged because its sign is not at the start.
    EXPECT_EQ(CsvFromRows({"text", "number"}, rows), "text,number\r\n"
                                                     "\"'=HYPERLINK(\"\"x\"\")\",-4\r\n"
                                                     "'+1,2.5\r\n"
                                                     "'-1,\r\n"
                                                     "'@SUM(A1),\r\n"
                                                     "'\tx,\r\n"
                                                     "\"'\rx\",\r\n"
                                                     "\"plain, with comma\",0\r\n"
                                                     "\"line\nbreak\",\r\n"
                                                     "a=b,\r\n");
}

}  // namespace

namespace {

// Fills only the fields given here. An endedAt of nullopt means no end was recorded, whether the
// round still runs or has gone silent.
StoreLiveRound LiveRound(const std::string &uuid, const std::string &station, const std::string &startedAt,
                         std::optional<std::string> endedAt, const std::string &heartbeatAt)
{
    StoreLiveRound live;
    live.round.uuid = uuid;
    live.round.station = station;
    live.round.started_at = startedAt;
    live.round.ended_at = endedAt;
    live.round.heartbeat_at = heartbeatAt;
    return live;
}

TEST(LiveView, EachStationsRunningRoundOrElseItsLatest)
{
    // Start of the window. A round without an end counts by its heartbeat: d-silent was last heard
    // at 15:05 and stays, d-old at 09:01 the day before and drops out.
    const std::string since = "2026-12-24T15:00:00.000Z";
    std::vector<StoreLiveRound> rounds = {
        // A: a round ended, the next one running: the running one.
        LiveRound("a-old", "A", "2026-12-24T15:01:00.000Z", "2026-12-24T15:02:00.000Z", "2026-12-24T15:02:00.000Z"),
        LiveRound("a-now", "A", "2026-12-24T15:03:00.000Z", std::nullopt, "2026-12-24T15:09:58.000Z"),
        // B: two ended rounds: the later one.
        LiveRound("b-1", "B", "2026-12-24T15:01:00.000Z", "2026-12-24T15:02:00.000Z", "2026-12-24T15:02:00.000Z"),
        LiveRound("b-2", "B", "2026-12-24T15:04:00.000Z", "2026-12-24T15:05:00.000Z", "2026-12-24T15:05:00.000Z"),
        // C: ended before the window: nothing.
        LiveRound("c-1", "C", "2026-12-24T14:00:00.000Z", "2026-12-24T14:30:00.000Z", "2026-12-24T14:30:00.000Z"),
        // D: silent for five minutes: shown; one silent since yesterday: not.
        LiveRound("d-old", "D", "2026-12-23T09:00:00.000Z", std::nullopt, "2026-12-23T09:01:00.000Z"),
        LiveRound("d-silent", "D", "2026-12-24T15:04:00.000Z", std::nullopt, "2026-12-24T15:05:00.000Z"),
        // E: silent since yesterday, a round ended since: the ended one.
        LiveRound("e-old", "E", "2026-12-23T09:00:00.000Z", std::nullopt, "2026-12-23T09:01:00.000Z"),
        LiveRound("e-done", "E", "2026-12-24T15:06:00.000Z", "2026-12-24T15:07:00.000Z", "2026-12-24T15:07:00.000Z"),
    };
    std::vector<std::string> shown;
    for (const StoreLiveRound &live : SelectLiveRounds(rounds, since))
        shown.push_back(live.round.uuid);
    // At most one round for each station, in station order.
    EXPECT_EQ(shown, (std::vector<std::string>{"a-now", "b-2", "d-silent", "e-done"}));
}

}  // namespace
