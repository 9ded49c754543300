// What one board's round came to: the row of the table and of the results
// files.
#pragma once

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
    std::string port;
    std::string uid;  // 32 hex digits; empty when it was not read
    Outcome outcome = Outcome::Fail;
    Step step = Step::Open;
    bool hasCode = false;  // the library returned a code for the step
    int code = 0;
    std::string meaning;
    double seconds = 0;
    std::string logPath;
    std::string logProblem;  // why the log is incomplete; empty if it is whole
    std::string startTime;   // ISO 8601 local time with its UTC offset
};

// What the round ran and on what, the same for every board of it.
struct RoundInfo {
    std::string command;  // "burn" or "uid"
    std::string imageName;
    std::string imageSha256;  // 64 hex digits; empty for "uid"
};

const char *OutcomeName(Outcome outcome);
const char *StepName(Step step);
