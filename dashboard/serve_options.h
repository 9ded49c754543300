// The command line of "VarnLine serve".
#pragma once

#include <string>
#include <vector>

constexpr const char *kDefaultListenHost = "127.0.0.1";
constexpr int kDefaultListenPort = 8080;

struct ServeOptions {
    std::string db = "varnline.db";  // an SQLite path or a postgresql:// URI
    std::string listenHost = kDefaultListenHost;
    int listenPort = kDefaultListenPort;
    std::string tokenFile;  // empty: no token asked for
    bool help = false;
};

// The arguments after "serve". False on a usage error, with the reason in *error.
bool ParseServeOptions(const std::vector<std::string> &arguments, ServeOptions *options, std::string *error);

// "ADDRESS:PORT", the address an IPv4 dotted quad, a host name or an IPv6
// address in brackets; the port 1 to 65535, or 0 for any free one (the
// server says which), so that nothing else can take it between a choice
// and the listen.
bool ParseListenAddress(const std::string &text, std::string *host, int *port);

extern const char kServeUsageText[];
