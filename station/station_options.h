// VarnLine's command line.
#pragma once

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

struct StationOptions {
    Command command = Command::None;
    std::string image;
    std::vector<std::string> ports;
    std::string jsonPath;
    std::string csvPath;
    std::string logDir = "varnline-logs";
    double timeoutSeconds = 0;  // 0: none
    bool loop = false;
    bool plain = false;  // plain lines even on a terminal
};

// False on a usage error, with the reason in *error.
bool ParseOptions(const std::vector<std::string> &arguments, StationOptions *options, std::string *error);

extern const char kUsageText[];
