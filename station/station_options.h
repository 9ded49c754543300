// VarnLine's command line: one table of options gives the parser and the
// help text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Command {
    None,
    Burn,
    Uid,
    List,
    Help,
    Version,
};

// The station's own limit on an image, well below the library's.
constexpr uint64_t kDefaultMaxImageBytes = 16u << 20;
constexpr uint64_t kLargestMaxImageBytes = 1u << 30;
// The clock the round runs on counts milliseconds.
constexpr double kShortestTimeoutSeconds = 0.001;

struct StationOptions {
    Command command = Command::None;
    std::string image;
    std::vector<std::string> ports;
    std::string jsonPath;  // "-": standard output
    std::string csvPath;   // "-": standard output
    std::string logDir = "varnline-logs";
    double timeoutSeconds = 0;  // 0: none; else at least kShortestTimeoutSeconds
    uint64_t maxImageBytes = kDefaultMaxImageBytes;
    std::string expectSha256;  // 64 lower-case hex digits; empty: any image
    bool loop = false;
    bool plain = false;  // plain lines even on a terminal
};

// False on a usage error, with the reason in *error.
bool ParseOptions(const std::vector<std::string> &arguments, StationOptions *options, std::string *error);

// The help text, options from the table.
std::string UsageText();
