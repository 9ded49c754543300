// The dashboard's web server: the page, its scripts, and read-only JSON,
// CSV and event-stream endpoints over the store.
#pragma once

#include <string>

#include "serve_options.h"

// Chart.js as Debian installs it (libjs-chart.js); the page draws its
// charts with it and shows the same numbers in tables beside them.
constexpr const char *kChartJsPath = "/usr/share/javascript/chart.js/chart.min.js";

// Server threads: every open page holds one for its event stream, so the
// pool is sized for many streams, and streams beyond kMaxEventStreams are
// refused (the page then polls) to keep threads for the other requests.
constexpr int kServerThreads = 96;
constexpr int kMaxEventStreams = 64;

struct DashboardConfig {
    ServeOptions options;
    std::string token;  // empty: no token asked for
    std::string chartJsPath = kChartJsPath;
};

struct Dashboard;

// Binds the address and starts serving; nullptr, with the reason, when the
// address cannot be bound.
Dashboard *StartDashboard(const DashboardConfig &config, std::string *error);
// The port bound (useful when the options asked for port 0 in tests).
int DashboardPort(const Dashboard *dashboard);
// Ends the event streams, stops the server and frees it.
void StopDashboard(Dashboard *dashboard);
