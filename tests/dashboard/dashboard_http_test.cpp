// The dashboard's endpoints over HTTP: the real server on a loopback port
// over a real SQLite store written by the station's own write calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "dashboard_server.h"
#include "store.h"
#include "test_support.h"

using nlohmann::json;

namespace {

constexpr const char *kToken = "0123456789abcdef0123456789abcdef";
constexpr const char *kHostile = "<script>alert(1)</script>\"q'\xff\xfe";
constexpr const char *kFormula = "=HYPERLINK(\"http://x\")";

// One round of three boards: a pass, a fail with a hostile reply, and a
// fail whose meaning a spreadsheet would run.
std::string WriteRound(const std::string &db)
{
    std::string error;
    Store *store = StoreOpen(db, StoreOptions{}, &error);
    EXPECT_NE(store, nullptr) << error;
    if (!store)
        return "";
    StoreRound round;
    round.station = "station-7";
    round.operator_name = "ann";
    round.command = "burn";
    round.image_source = "fw.bin";
    round.image_sha256 = std::string(64, 'a');
    std::string uuid = StoreBeginRound(store, round);
    const char *outcomes[] = {"PASS", "FAIL", "FAIL"};
    for (int i = 0; i < 3; ++i) {
        StorePhase phase;
        phase.board_index = i;
        phase.port = "/dev/ttyUSB" + std::to_string(i);
        phase.phase = "download";
        phase.progress = 40;
        phase.progress_estimated = true;
        StorePhaseEvent(store, uuid, phase);
        StoreBoard board;
        board.board_index = i;
        board.port = i == 1 ? std::string("/dev/ttyUSB1") + kHostile : phase.port;
        board.uid = "00112233445566778899aabbccdd000" + std::to_string(i);
        board.serial = 5000 + i;
        board.outcome = outcomes[i];
        board.step = "burn";
        board.code = i == 0 ? 0 : -3;
        board.meaning = i == 2 ? kFormula : "meaning";
        board.last_text = i == 1 ? kHostile : "PASS";
        board.started_at = StoreTimeNow();
        board.ended_at = StoreTimeNow();
        board.seconds = 3.5;
        board.log_text = "log of board " + std::to_string(i) + "\n";
        board.image_sha256 = round.image_sha256;
        StoreBoardRecord(store, uuid, board);
    }
    StoreRoundEnd end;
    end.boards = 3;
    end.passed = 1;
    end.failed = 2;
    StoreEndRound(store, uuid, end);
    EXPECT_TRUE(StoreFlush(store, 10000));
    StoreClose(store);
    return uuid;
}

struct Server {
    Dashboard *dashboard = nullptr;
    int port = 0;
    explicit Server(const std::string &db, const std::string &token = "")
    {
        DashboardConfig config;
        config.options.db = db;
        config.options.listenPort = 0;
        config.token = token;
        std::string error;
        dashboard = StartDashboard(config, &error);
        EXPECT_NE(dashboard, nullptr) << error;
        if (dashboard)
            port = DashboardPort(dashboard);
    }
    ~Server()
    {
        if (dashboard)
            StopDashboard(dashboard);
    }
    httplib::Client Client() const
    {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(5, 0);
        client.set_connection_timeout(5, 0);
        return client;
    }
};

class DashboardHttp : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir = MakeTempDir("/tmp/dashboard-http-");
        ASSERT_FALSE(dir.empty());
        db = dir + "/varnline.db";
        uuid = WriteRound(db);
        ASSERT_FALSE(uuid.empty());
    }
    void TearDown() override
    {
        RemoveTree(dir);
    }
    std::string dir, db, uuid;
};

json Body(const httplib::Result &result)
{
    return result ? json::parse(result->body, nullptr, false) : json();
}

TEST_F(DashboardHttp, PageAndAssetsWithTheirSecurityHeaders)
{
    Server server(db);
    httplib::Client client = server.Client();
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
    EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(page->body.find("/static/dashboard.js"), std::string::npos);
    for (const char *path : {"/static/dashboard.js", "/static/dashboard.css", "/round"}) {
        auto asset = client.Get(path);
        ASSERT_TRUE(asset) << path;
        EXPECT_EQ(asset->status, 200) << path;
    }
    // Brotli at httplib's setting costs 0.4 s of CPU for Chart.js: not taken.
    auto offered = client.Get("/static/dashboard.js", {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->get_header_value("Content-Encoding"), "");
    auto chart = client.Get("/static/chart.js");
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->status, std::fopen(kChartJsPath, "r") ? 200 : 404);
}

TEST_F(DashboardHttp, TablesAsJson)
{
    Server server(db);
    httplib::Client client = server.Client();

    json rounds = Body(client.Get("/api/rounds"));
    ASSERT_EQ(rounds["rows"].size(), 1u);
    EXPECT_EQ(rounds["columns"][0], "uuid");
    EXPECT_EQ(rounds["rows"][0]["uuid"], uuid);
    EXPECT_EQ(rounds["rows"][0]["passed"], 1);
    EXPECT_EQ(rounds["rows"][0]["failed"], 2);

    json yield = Body(client.Get("/api/yield?by=station"));
    ASSERT_EQ(yield["rows"].size(), 1u);
    EXPECT_EQ(yield["rows"][0]["key"], "station-7");
    EXPECT_EQ(yield["rows"][0]["passed"], 1);
    EXPECT_EQ(yield["rows"][0]["failed"], 2);
    EXPECT_DOUBLE_EQ(yield["rows"][0]["yield_percent"].get<double>(), 33.3);

    json failures = Body(client.Get("/api/failures?by=step"));
    ASSERT_FALSE(failures["rows"].empty());
    EXPECT_EQ(failures["rows"][0]["step"], "burn");
    EXPECT_EQ(failures["rows"][0]["code"], -3);
    json byPort = Body(client.Get("/api/failures?by=port"));
    EXPECT_EQ(byPort["rows"].size(), 2u);

    json history = Body(client.Get("/api/history?q=00112233445566778899AABBCCDD"));
    EXPECT_EQ(history["rows"].size(), 3u);
    json bySerial = Body(client.Get("/api/history?q=5001"));
    ASSERT_EQ(bySerial["rows"].size(), 1u);
    EXPECT_EQ(bySerial["rows"][0]["serial"], 5001);

    json round = Body(client.Get(("/api/round?id=" + uuid).c_str()));
    EXPECT_EQ(round["round"]["station"], "station-7");
    EXPECT_EQ(round["rows"].size(), 3u);
    json log = Body(client.Get(("/api/log?board=2&round=" + uuid).c_str()));
    EXPECT_EQ(log["log"], "log of board 2\n");
}

TEST_F(DashboardHttp, HostileTextComesBackAsValidJsonText)
{
    Server server(db);
    httplib::Client client = server.Client();
    auto reply = client.Get(("/api/round?id=" + uuid).c_str());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
    json round = json::parse(reply->body);  // throws on bytes that are not UTF-8
    // The bytes that are not UTF-8 arrive as the store's \xHH text.
    EXPECT_EQ(round["rows"][1]["last_text"], "<script>alert(1)</script>\"q'\\xFF\\xFE");
    EXPECT_EQ(round["rows"][1]["port"], "/dev/ttyUSB1<script>alert(1)</script>\"q'\\xFF\\xFE");
}

TEST_F(DashboardHttp, CsvOfEveryTableDefusesFormulas)
{
    Server server(db);
    httplib::Client client = server.Client();
    auto csv = client.Get(("/api/round?format=csv&id=" + uuid).c_str());
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->status, 200);
    EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(csv->body.rfind("round_uuid,board_index,station,port", 0), 0u) << csv->body;
    EXPECT_NE(csv->body.find("\"'=HYPERLINK(\"\"http://x\"\")\""), std::string::npos) << csv->body;
    EXPECT_EQ(csv->body.find(",=HYPERLINK"), std::string::npos);
    for (const char *path : {"/api/rounds?format=csv", "/api/yield?by=hour&format=csv",
                             "/api/failures?by=port&format=csv", "/api/history?q=0011&format=csv"}) {
        auto table = client.Get(path);
        ASSERT_TRUE(table) << path;
        EXPECT_EQ(table->status, 200) << path;
        EXPECT_NE(table->get_header_value("Content-Disposition").find("attachment"), std::string::npos) << path;
    }
}

TEST_F(DashboardHttp, BadRequestsGetAShortReason)
{
    Server server(db);
    httplib::Client client = server.Client();
    struct Case {
        const char *method;
        std::string path;
        int status;
    } cases[] = {
        {"GET", "/api/yield?by=colour", 400},
        {"GET", "/api/yield?since=last%20week", 400},
        {"GET", "/api/failures?by=station", 400},
        {"GET", "/api/rounds?limit=0", 400},
        {"GET", "/api/rounds?limit=99999999999999", 400},
        {"GET", "/api/history", 400},
        {"GET", "/api/history?q=%25", 400},
        {"GET", "/api/history?q=x%27%20OR%201%3D1", 400},
        {"GET", "/api/history?q=%FF%FE", 400},
        {"GET", "/api/round?id=not-a-uuid", 400},
        {"GET", "/api/round?id=123e4567-e89b-12d3-a456-426614174000", 404},
        {"GET", "/api/log?round=" + uuid + "&board=x", 400},
        {"GET", "/api/log?round=" + uuid + "&board=9", 404},
        {"GET", "/api/nothing", 404},
        {"GET", "/static/../../etc/passwd", 404},
        {"POST", "/api/rounds", 405},
        {"DELETE", "/api/round?id=" + uuid, 405},
        {"PUT", "/", 405},
    };
    for (const Case &c : cases) {
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        auto reply = client.send(request);
        ASSERT_TRUE(reply) << c.method << " " << c.path;
        EXPECT_EQ(reply->status, c.status) << c.method << " " << c.path << ": " << reply->body;
        json body = json::parse(reply->body, nullptr, false);
        EXPECT_TRUE(body.is_object() && body["error"].is_string()) << c.path << ": " << reply->body;
    }
    // Still serving after all that.
    auto rounds = client.Get("/api/rounds");
    ASSERT_TRUE(rounds);
    EXPECT_EQ(rounds->status, 200);
}

TEST_F(DashboardHttp, TokenAsBearerOrSignInCookie)
{
    Server server(db, kToken);
    httplib::Client client = server.Client();
    auto refused = client.Get("/api/rounds");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->body.find(uuid), std::string::npos);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 401);
    EXPECT_NE(page->body.find("action=\"/signin\""), std::string::npos);
    EXPECT_EQ(client.Get("/api/live")->status, 401);
    EXPECT_EQ(client.Get("/api/rounds", {{"Authorization", "Bearer wrong-token-0123456789"}})->status, 401);

    auto bearer = client.Get("/api/rounds", {{"Authorization", std::string("Bearer ") + kToken}});
    ASSERT_TRUE(bearer);
    EXPECT_EQ(bearer->status, 200);

    auto wrong = client.Post("/signin", "token=nope", "application/x-www-form-urlencoded");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_TRUE(wrong->get_header_value("Set-Cookie").empty());
    auto signIn = client.Post("/signin", std::string("token=") + kToken, "application/x-www-form-urlencoded");
    ASSERT_TRUE(signIn);
    EXPECT_EQ(signIn->status, 303);
    std::string cookie = signIn->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    auto withCookie = client.Get("/api/rounds", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
    ASSERT_TRUE(withCookie);
    EXPECT_EQ(withCookie->status, 200);
}

// The first message of an event stream, or "" when none came in time.
// With hold, the stream is kept open after it until *hold turns false.
std::string FirstEvent(const Server &server, std::atomic<int> *received = nullptr, std::atomic<bool> *hold = nullptr)
{
    httplib::Client client = server.Client();
    std::string text, event;
    client.Get("/api/events", [&](const char *data, size_t size) {
        text.append(data, size);
        size_t end = text.find("\n\n");
        if (end != std::string::npos && event.empty()) {
            event = text.substr(0, end);
            if (received)
                ++*received;
        }
        return event.empty() || (hold && hold->load());
    });
    return event;
}

TEST_F(DashboardHttp, EventStreamCarriesTheLiveRounds)
{
    Server server(db);
    std::string event = FirstEvent(server);
    size_t data = event.find("data: ");
    ASSERT_NE(data, std::string::npos) << event;
    json snapshot = json::parse(event.substr(data + 6));
    EXPECT_EQ(snapshot["store"], "ok");
    ASSERT_EQ(snapshot["rounds"].size(), 1u);
    const json &round = snapshot["rounds"][0];
    EXPECT_EQ(round["uuid"], uuid);
    ASSERT_EQ(round["tiles"].size(), 3u);
    EXPECT_EQ(round["tiles"][0]["outcome"], "PASS");
    EXPECT_EQ(round["tiles"][1]["outcome"], "FAIL");
    EXPECT_EQ(round["tiles"][1]["progress_estimated"], true);
}

// httplib's own pool has max(8, cores - 1) threads: twenty pages holding
// their streams would leave none for the next request.
TEST_F(DashboardHttp, ManyOpenStreamsLeaveThreadsForRequests)
{
    auto server = std::make_unique<Server>(db);
    constexpr int kStreams = 40;
    std::atomic<bool> hold{true};
    std::atomic<int> opened{0};
    std::vector<std::thread> pages;
    for (int i = 0; i < kStreams; ++i)
        pages.emplace_back([&] { FirstEvent(*server, &opened, &hold); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (opened < kStreams && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(opened, kStreams);
    httplib::Client client = server->Client();
    auto rounds = client.Get("/api/rounds");
    ASSERT_TRUE(rounds);
    EXPECT_EQ(rounds->status, 200);
    // Stopping the server ends the streams at once.
    hold = false;
    server.reset();
    for (std::thread &page : pages)
        page.join();
}

}  // namespace
