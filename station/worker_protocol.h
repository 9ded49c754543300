// Lines a worker sends its parent on the result channel (its standard
// error), apart from the library's output on standard output. Other text
// there (a crash report) is no result and goes to the board's log.
#pragma once

#include <string>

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
