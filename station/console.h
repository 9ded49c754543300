// The operator's screen and keyboard. One implementation is linked in:
// console_posix.cpp or console_win32.cpp. The screen is standard output,
// or standard error while standard output carries the records.
#pragma once

#include <string>

// From now on the screen is standard error.
void StationScreenToStandardError();
bool StationScreenIsTerminal();
// Columns and rows of the terminal the screen is; false if unknown.
bool StationTerminalSize(int *columns, int *rows);
// Makes cursor movement sequences work on the screen; false if the
// terminal cannot have them.
bool StationEnableTerminalControls();
// Writes text to the screen in one go.
void StationWriteScreen(const std::string &text);
// Writes text to standard output in one write, for the records stream;
// false if it did not all go.
bool StationWriteStandardOutput(const std::string &text, std::string *error);
// The operator's answer: on a terminal one key, q (as "q") or Enter (as
// ""), other keys passed over; elsewhere one line. 1 an answer, 0 end of
// input, -1 Ctrl-C.
int StationReadOperatorLine(std::string *line);
