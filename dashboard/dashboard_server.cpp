/*
 * Serves the dashboard over HTTP from one Dashboard object, which holds the server, the live feed
 * and the pool of store connections. CheckRequest sees a request before routing and either answers
 * it or lets it through. A table handler then checks its parameters, reads rows through Read,
 * turns them into JSON and replies, mostly by way of SendTable. StartDashboard configures and
 * binds the server before its thread starts. StopDashboard ends the feed, then the server, then
 * the pool, since handlers may use the pool until the server's threads are done.
 */
#include "dashboard_server.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "access_token.h"
#include "csv_table.h"
#include "dashboard_tables.h"
#include "live_feed.h"
#include "reader_pool.h"
#include "record_lookup.h"
#include "request_checks.h"
#include "store_read.h"
#include "web_assets.h"

using nlohmann::json;

// Shared by the server's threads. config, chartJs and port are written before the listener starts
// and only read afterwards, so they need no lock; openStreams changes while requests run and is
// atomic.
struct Dashboard {
    DashboardConfig config;
    httplib::Server server;
    LiveFeed feed;
    ReaderPool readers;
    std::string chartJs;  // empty when Chart.js is not installed
    std::atomic<int> openStreams{0};
    int port = 0;
    std::thread listener;
};

namespace {

// Keep-alive connections hold a thread each: let idle ones go soon.
constexpr int kKeepAliveSeconds = 2;
// An event stream sends the live view at least this often, so the page can
// tell a quiet line from a dead server.
constexpr int kStreamRefreshMilliseconds = 5000;
constexpr size_t kMaxRequestBody = 4096;

std::string JsonText(const json &value)
{
    // The replace handler turns bytes that are not valid UTF-8 into U+FFFD; by default dump would
    // throw on them and the request would end as a 500.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void SetSecurityHeaders(httplib::Response &res)
{
    // This policy blocks inline scripts and styles and files from other hosts, so new page code
    // has to be served from here. Images may also be data: URLs.
    res.set_header("Content-Security-Policy", "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' "
                                              "data:; connect-src 'self'; frame-ancestors 'none'; form-action 'self'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Frame-Options", "DENY");
}

void Refuse(httplib::Response &res, int status, const std::string &message)
{
    res.status = status;
    res.set_content(JsonText({{"error", message}}), "application/json");
}

// The reply to a table request: JSON, or CSV with format=csv.
void SendTable(const httplib::Request &req, httplib::Response &res, const std::string &name,
               const std::vector<std::string> &columns, json rows)
{
    res.set_header("Cache-Control", "no-store");
    if (req.get_param_value("format") == "csv") {
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + ".csv\"");
        res.set_content(CsvFromRows(columns, rows), "text/csv; charset=utf-8");
        return;
    }
    res.set_content(JsonText(TableJson(columns, std::move(rows))), "application/json");
}

// Runs a read on a pooled connection; a store that cannot be read is a 503.
bool Read(Dashboard *dashboard, httplib::Response &res, const std::function<bool(StoreDb *, std::string *)> &read)
{
    std::string error;
    if (WithReader(&dashboard->readers, read, &error))
        return true;
    // The reply is complete after this, so a caller that gets false just returns.
    Refuse(res, 503, "the store cannot be read: " + error);
    return false;
}

bool Authorized(const Dashboard *dashboard, const httplib::Request &req)
{
    // An empty configured token lets every request in. Testing that first also keeps an empty
    // secret out of the comparison.
    return dashboard->config.token.empty() ||
           RequestCarriesToken(req.get_header_value("Authorization"), req.get_header_value("Cookie"),
                               dashboard->config.token);
}

void ServeAsset(const std::string &path, httplib::Response &res)
{
    const WebAsset *asset = FindWebAsset(path);
    if (!asset)
        return Refuse(res, 404, "not found");
    res.set_content(reinterpret_cast<const char *>(asset->bytes), asset->size, asset->contentType);
}

void HandleSignIn(Dashboard *dashboard, const httplib::Request &req, httplib::Response &res)
{
    // With no token configured, sign-in is refused outright; otherwise an empty form field would
    // equal the empty token.
    if (dashboard->config.token.empty() || !SameSecret(req.get_param_value("token"), dashboard->config.token)) {
        // ServeAsset leaves the status alone when it finds the page, so the form goes out again as
        // a 401.
        res.status = 401;
        ServeAsset("/signin.html", res);
        return;
    }
    // HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps it off requests that
    // other sites start. With no expiry given, it lasts for the browser session.
    res.set_header("Set-Cookie", std::string(kTokenCookieName) + "=" + dashboard->config.token +
                                     "; Path=/; HttpOnly; SameSite=Strict");
    // A 303 makes the browser fetch the page with GET, so a reload does not post the token again.
    res.set_redirect("/", 303);
}

void HandleEvents(Dashboard *dashboard, httplib::Response &res)
{
    // Counting before testing keeps two threads from both taking the last place: with 64 streams
    // open, the next one counts 65, gives its place back and is refused.
    if (++dashboard->openStreams > kMaxEventStreams) {
        --dashboard->openStreams;
        return Refuse(res, 503, "too many live pages open; this one polls");
    }
    res.set_header("Cache-Control", "no-store");
    // All ones means that nothing has been sent yet, so the first call skips the wait and sends
    // the current view at once. The value is shared because the provider runs after this handler
    // has returned.
    auto seen = std::make_shared<uint64_t>(~uint64_t(0));
    // httplib calls the last callback when it lets go of the response, finished or broken off,
    // which gives the stream's place back exactly once.
    res.set_chunked_content_provider(
        "text/event-stream",
        [dashboard, seen](size_t, httplib::DataSink &sink) {
            if (*seen != ~uint64_t(0) && !WaitForLiveChange(&dashboard->feed, *seen, kStreamRefreshMilliseconds)) {
                sink.done();
                return true;
            }
            // The retry field has the browser reconnect one second after a stream ends, and the
            // blank line closes the event. The snapshot must be a single line, since a line break
            // would cut the data field short.
            std::string message = "retry: 1000\ndata: " + LiveSnapshotText(&dashboard->feed, seen.get()) + "\n\n";
            return sink.write(message.data(), message.size());
        },
        [dashboard](bool) { --dashboard->openStreams; });
}

void HandleYield(Dashboard *dashboard, const httplib::Request &req, httplib::Response &res)
{
    StoreYieldBy by = StoreYieldBy::Station;
    // An absent by means station; an empty one goes to the parser as it is.
    std::string by_text = req.has_param("by") ? req.get_param_value("by") : "station";
    if (!StoreParseYieldBy(by_text, &by))
        return Refuse(res, 400, "by: station, hour, image or port");
    std::string since, why;
    if (!SinceParameter(req.get_param_value("since"), StoreTodayStart(), &since, &why))
        return Refuse(res, 400, why);
    std::vector<StoreYieldRow> rows;
    if (!Read(dashboard, res, [&](StoreDb *db, std::string *e) { return StoreReadYield(db, by, since, &rows, e); }))
        return;
    json table = json::array();
    for (const StoreYieldRow &row : rows)
        table.push_back(YieldJson(row));
    SendTable(req, res, "yield-by-" + by_text, kYieldColumns, std::move(table));
}

void HandleFailures(Dashboard *dashboard, const httplib::Request &req, httplib::Response &res)
{
    std::string by = req.has_param("by") ? req.get_param_value("by") : "step";
    if (by != "step" && by != "port")
        return Refuse(res, 400, "by: step or port");
    std::string since, why;
    if (!SinceParameter(req.get_param_value("since"), StoreTodayStart(), &since, &why))
        return Refuse(res, 400, why);
    // One flag picks the query, the row's JSON and the column list, which have to match.
    bool byPort = by == "port";
    std::vector<StoreParetoRow> rows;
    if (!Read(dashboard, res,
              [&](StoreDb *db, std::string *e) { return StoreReadPareto(db, byPort, since, &rows, e); }))
        return;
    json table = json::array();
    for (const StoreParetoRow &row : rows)
        table.push_back(ParetoJson(row, byPort));
    SendTable(req, res, "failures-by-" + by, byPort ? kParetoByPortColumns : kParetoColumns, std::move(table));
}

void HandleRounds(Dashboard *dashboard, const httplib::Request &req, httplib::Response &res)
{
    std::string station = req.get_param_value("station");
    std::string since, why;
    int limit = 0;
    if (station.size() > kMaxParameterLength)
        return Refuse(res, 400, "station: too long");
    if (!SinceParameter(req.get_param_value("since"), "", &since, &why) ||
        !LimitParameter(req.get_param_value("limit"), &limit, &why))
        return Refuse(res, 400, why);
    std::vector<StoreRoundRow> rows;
    if (!Read(dashboard, res,
              [&](StoreDb *db, std::string *e) { return StoreReadRounds(db, station, since, limit, &rows, e); }))
        return;
    json table = json::array();
    for (const StoreRoundRow &row : rows)
        table.push_back(RoundJson(row));
    SendTable(req, res, "rounds", kRoundColumns, std::move(table));
}

void HandleHistory(Dashboard *dashboard, const httplib::Request &req, httplib::Response &res)
{
    std::string key = req.get_param_value("q"), why;
    int limit = 0;
    // Parameters are checked before Read, so a refused request takes no pooled connection.
    if (!SearchKeyFits(key, &why) || !LimitParameter(req.get_param_value("limit"), &limit, &why))
        return Refuse(res, 400, why);
    std::vector<StoreBoardRow> rows;
    if (!Read(dashboard, res, [&](StoreDb *db, std::string *e) { return StoreReadHistory(db, key, limit, &rows, e); }))
        return;
    json table = json::array();
    for (const StoreBoardRow &row : rows)
        table.push_back(BoardJson(row));
    SendTable(req, res, "history-" + key, kBoardColumns, std::move(table));
}

void HandleRound(Dashboard *dashboard, const httplib::Request &req, httplib::Response &res)
{
    std::string uuid = req.get_param_value("id"), why;
    if (!UuidFits(uuid, &why))
        return Refuse(res, 400, why);
    StoreRoundRow round;
    std::vector<StoreBoardRow> boards;
    bool found = false;
    // An unknown round counts as a successful read with found false, so it becomes a 404 and only
    // a failing store a 503. Both queries use the same connection, and the second is skipped when
    // the round is missing.
    if (!Read(dashboard, res, [&](StoreDb *db, std::string *e) {
            return RoundExists(db, uuid, &found, e) && (!found || StoreReadRound(db, uuid, &round, &boards, e));
        }))
        return;
    if (!found)
        return Refuse(res, 404, "no such round");
    json table = json::array();
    for (const StoreBoardRow &board : boards)
        table.push_back(BoardJson(board));
    // The CSV holds the boards alone; only the JSON reply below adds the round's own row.
    if (req.get_param_value("format") == "csv")
        return SendTable(req, res, "round-" + uuid, kBoardColumns, std::move(table));
    json reply = TableJson(kBoardColumns, std::move(table));
    reply["round"] = RoundJson(round);
    res.set_header("Cache-Control", "no-store");
    res.set_content(JsonText(reply), "application/json");
}

void HandleLog(Dashboard *dashboard, const httplib::Request &req, httplib::Response &res)
{
    std::string uuid = req.get_param_value("round"), why;
    int board = 0;
    if (!UuidFits(uuid, &why) || !BoardIndexParameter(req.get_param_value("board"), &board, &why))
        return Refuse(res, 400, why);
    std::string log;
    bool found = false;
    // found tells an unknown board, a 404, from a board whose log is empty.
    if (!Read(dashboard, res, [&](StoreDb *db, std::string *e) {
            return BoardExists(db, uuid, board, &found, e) && (!found || StoreReadBoardLog(db, uuid, board, &log, e));
        }))
        return;
    if (!found)
        return Refuse(res, 404, "no such board");
    res.set_header("Cache-Control", "no-store");
    res.set_content(JsonText({{"round_uuid", uuid}, {"board_index", board}, {"log", log}}), "application/json");
}

void AddRoutes(Dashboard *dashboard)
{
    httplib::Server &server = dashboard->server;
    auto page = [](const httplib::Request &, httplib::Response &res) {
        ServeAsset("/index.html", res);
    };
    server.Get("/", page);
    server.Get("/round", page);
    server.Get("/board", page);
    // httplib tries routes in the order they were added, and the pattern below also matches this
    // path, so this one has to come first.
    server.Get(
        "/static/chart.js",
        [dashboard](const httplib::Request &, httplib::Response &res) {
            if (dashboard->chartJs.empty())
                return Refuse(res, 404, "Chart.js is not installed (libjs-chart.js)");
            res.set_content(dashboard->chartJs, "text/javascript");
        });
    // The pattern must match the whole path and allows only lower-case letters, dots and dashes
    // after /static/: an asset named app2.js would not be reached.
    server.Get(R"(/static/[a-z.\-]+)",
               [](const httplib::Request &req, httplib::Response &res) { ServeAsset(req.path, res); });
    server.Get(
        "/signin", [](const httplib::Request &, httplib::Response &res) { ServeAsset("/signin.html", res); });
    server.Post("/signin", [dashboard](const httplib::Request &req, httplib::Response &res) {
        HandleSignIn(dashboard, req, res);
    });
    server.Get(
        "/api/live",
        [dashboard](const httplib::Request &, httplib::Response &res) {
            uint64_t generation = 0;
            res.set_header("Cache-Control", "no-store");
            res.set_content(LiveSnapshotText(&dashboard->feed, &generation), "application/json");
        });
    server.Get("/api/events",
               [dashboard](const httplib::Request &, httplib::Response &res) { HandleEvents(dashboard, res); });
    using Handler = void (*)(Dashboard *, const httplib::Request &, httplib::Response &);
    const std::pair<const char *, Handler> tables[] = {{"/api/yield", HandleYield},   {"/api/failures", HandleFailures},
                                                       {"/api/rounds", HandleRounds}, {"/api/history", HandleHistory},
                                                       {"/api/round", HandleRound},   {"/api/log", HandleLog}};
    for (const auto &table : tables) {
        // The handler is captured by value because the route outlives the tables array.
        Handler handler = table.second;
        server.Get(table.first, [dashboard, handler](const httplib::Request &req, httplib::Response &res) {
            handler(dashboard, req, res);
        });
    }
}

// Every request: the security headers, the token, and nothing but reading.
httplib::Server::HandlerResponse CheckRequest(Dashboard *dashboard, const httplib::Request &req, httplib::Response &res)
{
    // httplib compresses with brotli at its slowest setting whenever a
    // browser offers it (0.4 s of CPU for Chart.js alone); on a line's
    // network that buys nothing, so the offer is not taken. The request is
    // the server's own object, handed to the handlers as const.
    const_cast<httplib::Request &>(req).headers.erase("Accept-Encoding");
    // Set before any check, so refusals carry these headers too.
    SetSecurityHeaders(res);
    // /signin is open without a token, or nobody could get the cookie, and it is the only path
    // that takes a POST. Other requests must be GET or HEAD, and then need the token if one is
    // configured.
    bool signingIn = req.path == "/signin";
    if (req.method != "GET" && req.method != "HEAD" && !(signingIn && req.method == "POST")) {
        Refuse(res, 405, "read-only: only GET");
        return httplib::Server::HandlerResponse::Handled;
    }
    if (signingIn || Authorized(dashboard, req))
        return httplib::Server::HandlerResponse::Unhandled;
    // API callers get the refusal as JSON; other paths show the sign-in form in place of the page.
    if (req.path.compare(0, 5, "/api/") == 0) {
        Refuse(res, 401, "a token is needed: Authorization: Bearer TOKEN");
    } else {
        res.status = 401;
        ServeAsset("/signin.html", res);
    }
    return httplib::Server::HandlerResponse::Handled;
}

void ConfigureServer(Dashboard *dashboard)
{
    httplib::Server &server = dashboard->server;
    server.new_task_queue = [] {
        return new httplib::ThreadPool(kServerThreads);
    };
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    // A client that stalls for five seconds while sending or receiving loses its connection, which
    // frees the thread.
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_payload_max_length(kMaxRequestBody);
    server.set_pre_routing_handler(
        [dashboard](const httplib::Request &req, httplib::Response &res) { return CheckRequest(dashboard, req, res); });
    server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        // httplib also calls this for errors that a handler has already answered, so a body that
        // is present is kept. Only bare errors, such as an unmatched path, get a text here.
        if (res.body.empty())
            Refuse(res, res.status, res.status == 404 ? "not found" : "bad request");
    });
    server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr failure) {
        // The path is not logged: it is the requester's text.
        std::string what = "unknown error";
        // Rethrowing is how the stored exception is read. Its text goes to the log only, while the
        // client gets a general message.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
        std::fprintf(stderr, "serve: a request failed: %s\n", what.c_str());
        Refuse(res, 500, "the request failed; see the server's log");
    });
    AddRoutes(dashboard);
}

std::string ReadWholeFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // A file that cannot be opened gives an empty string, which StartDashboard takes as Chart.js
    // not being installed.
    return file ? text.str() : std::string();
}

}  // namespace

Dashboard *StartDashboard(const DashboardConfig &config, std::string *error)
{
    // Held by unique_ptr until the server is bound, so the early return below frees it.
    auto dashboard = std::make_unique<Dashboard>();
    dashboard->config = config;
    dashboard->readers.db = config.options.db;
    dashboard->chartJs = ReadWholeFile(config.chartJsPath);
    if (dashboard->chartJs.empty())
        std::fprintf(stderr, "serve: %s not found; the charts show as tables only\n", config.chartJsPath.c_str());
    ConfigureServer(dashboard.get());
    const std::string &host = config.options.listenHost;
    // Port 0 lets the system choose, and the chosen port is returned, or a negative number on
    // failure. A fixed port that cannot be bound leaves port at 0, so one test for <= 0 covers
    // both.
    if (config.options.listenPort == 0)
        dashboard->port = dashboard->server.bind_to_any_port(host);
    else if (dashboard->server.bind_to_port(host, config.options.listenPort))
        dashboard->port = config.options.listenPort;
    if (dashboard->port <= 0) {
        *error = "cannot listen on " + host + ":" + std::to_string(config.options.listenPort);
        return nullptr;
    }
    // Started after the bind, so a failed start leaves no feed to stop.
    StartLiveFeed(&dashboard->feed, config.options.db);
    Dashboard *running = dashboard.release();
    // The socket is already bound, so DashboardPort is right as soon as this function returns. The
    // thread uses the raw pointer, so it must be joined before the object is deleted.
    running->listener = std::thread([running] { running->server.listen_after_bind(); });
    return running;
}

int DashboardPort(const Dashboard *dashboard)
{
    return dashboard->port;
}

void StopDashboard(Dashboard *dashboard)
{
    // The streams end first: the server's threads wait for them when it stops.
    StopLiveFeed(&dashboard->feed);
    // stop makes listen_after_bind return, which lets the join finish.
    dashboard->server.stop();
    if (dashboard->listener.joinable())
        dashboard->listener.join();
    // No handler is running any more, so no pooled connection is still in use.
    CloseReaderPool(&dashboard->readers);
    delete dashboard;
}
