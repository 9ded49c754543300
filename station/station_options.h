// VarnLine's command line: one table of options gives the parser and the
// help text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial_format.h"

enum class Command {
    None,
    Burn,
    Uid,
    List,
    Help,
    Version,
    Store,  // db init, sync, history, rounds, yield and serve: the store's own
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
    // The results store (Linux): its --db value, "none" to turn it off.
    std::string db = "varnline.db";
    std::string station;  // empty: the host name
    std::string operatorName;
    int keepEventsDays = 30;
    std::optional<uint32_t> serialAt;  // where each board's serial number goes
    SerialFormat serialFormat;
    std::optional<uint64_t> serialFirst;
};

// False on a usage error, with the reason in *error.
bool ParseOptions(const std::vector<std::string> &arguments, StationOptions *options, std::string *error);

// The help text, options from the table.
std::string UsageText();
