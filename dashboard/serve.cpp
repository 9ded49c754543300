/*
 * Runs the dashboard from command line to shutdown. Options, store target and token file are
 * checked in that order before anything starts, so a mistake ends the program with a message and
 * an exit code. The server then runs on its own while this thread waits for a stop signal and
 * shuts it down.
 */
#include "serve.h"

#include <cstdio>
#include <string>
#include <vector>

#include "access_token.h"
#include "dashboard_server.h"
#include "stop_signal.h"
#include "store.h"

namespace {

bool IsLoopback(const std::string &host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

// An IPv6 address goes in brackets in a URL.
std::string UrlHost(const std::string &host)
{
    return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

}  // namespace

int RunServe(int argc, char **argv)
{
    DashboardConfig config;
    std::string error;
    // Skips argv[0], and with an argc of 0 does not step past the end.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!ParseServeOptions(arguments, &config.options, &error)) {
        std::fprintf(stderr, "VarnLine serve: %s\n%s", error.c_str(), kServeUsageText);
        return 2;
    }
    if (config.options.help) {
        std::fputs(kServeUsageText, stdout);
        return 0;
    }
    // Parsed here to refuse a malformed --db with a usage error and to get a name to print; the
    // server gets the option's text through config.
    StoreTarget target;
    if (!StoreParseTarget(config.options.db, &target, &error)) {
        std::fprintf(stderr, "VarnLine serve: %s\n", error.c_str());
        return 2;
    }
    if (!config.options.tokenFile.empty() && !ReadTokenFile(config.options.tokenFile, &config.token, &error)) {
        std::fprintf(stderr, "VarnLine serve: %s\n", error.c_str());
        return 1;
    }
    if (config.token.empty() && !IsLoopback(config.options.listenHost))
        std::fprintf(stderr,
                     "VarnLine serve: listening on %s without --token-file: anyone on that network can read "
                     "the line's records\n",
                     config.options.listenHost.c_str());
    // Threads inherit the signal mask of their creator, so this must come before StartDashboard.
    BlockStopSignals();
    Dashboard *dashboard = StartDashboard(config, &error);
    if (!dashboard) {
        std::fprintf(stderr, "VarnLine serve: %s\n", error.c_str());
        return 1;
    }
    // The port is asked of the running dashboard, because with --listen port 0 the option does not
    // hold the real one.
    std::printf("VarnLine serve: the dashboard of %s is on http://%s:%d/\n", target.display_name.c_str(),
                UrlHost(config.options.listenHost).c_str(), DashboardPort(dashboard));
    // Output to a pipe is buffered, and without the flush the address could stay unseen for as
    // long as the server runs.
    std::fflush(stdout);
    WaitForStopSignal();
    StopDashboard(dashboard);
    return 0;
}
