// Everything the station and its workers say to each other, both ways:
// the worker's command line, its reports on the result channel (its
// standard error, apart from the library's output on standard output;
// other text there, a crash report, is no result and goes to the board's
// log), the parent's messages on its standard input, and its exit codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- The worker's command line: VarnLineWorker burn|uid RUN_DIR PORT [IMAGE].

struct WorkerArguments {
    bool burn = false;
    std::string runDir;  // absolute: the worker works there
    std::string port;
    std::string image;  // absolute path of the round's copy; burn only
};

// The arguments after the program's own name.
std::vector<std::string> FormatWorkerArguments(const WorkerArguments &arguments);
bool ParseWorkerArguments(const std::vector<std::string> &words, WorkerArguments *arguments);

// ---- The worker's exit codes: whether it ran, not how the board did.

constexpr int kWorkerExitDone = 0;
constexpr int kWorkerExitSetupFailed = 3;
constexpr int kWorkerExitLineLost = 4;
constexpr int kWorkerExitParentGone = 5;

// ---- The parent's messages, one line each.

enum class ParentMessageKind {
    None,
    Stop,     // stop the poll (the library's stop flag), or do not burn at all
    GoAhead,  // burn: the UID was seen and is not another board's
};

struct ParentMessage {
    ParentMessageKind kind = ParentMessageKind::None;
    // What the go-ahead may carry: the board's own copy of the image (its
    // serial number written in), burnt in place of the round's.
    std::string image;
};

// "stop", "go-ahead" or "go-ahead IMAGE" (the path escaped as a report's
// text is), with its line feed.
std::string FormatParentMessage(const ParentMessage &message);
bool ParseParentMessage(const std::string &line, ParentMessage *message);

// ---- The worker's reports.

enum class ReportKind {
    None,   // not a result line
    Open,   // code, and on failure the reason in words
    Uid,    // code, and on success the UID in hex
    Burn,   // code
    Lost,   // the line went dead under the library: adapter pulled
    Setup,  // the worker could not start its work; text says why
    Done,   // the port is closed and the worker ends
};

struct WorkerReport {
    ReportKind kind = ReportKind::None;
    int code = 0;
    std::string text;
};

// One line; its text escaped (EscapeReportText), so that it is always one
// line whatever bytes the text holds.
std::string FormatReport(const WorkerReport &report);
// False for a line that is no report, or whose text is not escaped as
// FormatReport escapes it.
bool ParseReport(const std::string &line, WorkerReport *report);

std::string EscapeReportText(const std::string &text);
bool UnescapeReportText(const std::string &escaped, std::string *text);
