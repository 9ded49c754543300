// What one board's round came to: the row of the table and of the results
// files, with every field a results store keeps.
#pragma once

#include <cstdint>
#include <string>

enum class Outcome {
    Pass,
    Fail,
    Stopped,  // Ctrl-C ended the round before the board was done
};

// The step a board was at when it finished or failed.
enum class Step {
    Open,
    Uid,
    Burn,
};

struct BoardResult {
    int round = 1;  // of the session, from 1
    std::string port;
    std::string stablePort;   // the port's by-id name where the system has one
    std::string uid;          // 32 hex digits; empty when it was not read
    std::string serial;       // the serial number given with the go-ahead, in decimal; empty: none
    std::string imageSha256;  // of the image it was given: its own copy, or the round's
    Outcome outcome = Outcome::Fail;
    Step step = Step::Open;
    bool hasCode = false;  // the library returned a code for the step
    int code = 0;
    std::string meaning;
    std::string imageText;  // the image's last reply, bounded, controls made visible
    bool duplicateUid = false;
    bool unprogrammedUid = false;  // all 0x00 or all 0xFF
    double seconds = 0;
    std::string logPath;
    std::string logProblem;        // why the log is incomplete; empty if it is whole
    std::string startTime;         // ISO 8601 local time with its UTC offset
    std::string startUtc, endUtc;  // ISO 8601 UTC, "Z"
};

// What the round ran and on what, the same for every board of it.
struct RoundInfo {
    std::string command;      // "burn" or "uid"
    std::string imageName;    // the file the operator named
    std::string imageSha256;  // 64 hex digits of the copy burnt; empty for "uid"
    uint64_t imageBytes = 0;
};

const char *OutcomeName(Outcome outcome);
const char *StepName(Step step);
