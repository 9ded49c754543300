// Port names as parts of file names, and texts on the operator's screen.
#pragma once

#include <string>

// The board's log file name: its number in the round, the port and the UID
// (or "no-uid"), e.g. "02_dev_ttyUSB1_4b37....log". Only letters, digits,
// '.', '-' and '_'; a long port name keeps its last part, where a by-id
// name has the adapter's serial number.
std::string LogFileName(int boardNumber, const std::string &port, const std::string &uid);

// Text with every control character shown as '?', for the screen.
std::string Printable(const std::string &text);

// At most width characters; a longer name keeps its end behind "...".
std::string ShortPortName(const std::string &port, size_t width);

// At most width columns: the middle of a longer text gives way to "…".
std::string ShortenedInTheMiddle(const std::string &text, size_t width);
// The columns text takes on a terminal (UTF-8: continuation bytes take none).
size_t DisplayWidth(const std::string &text);
// An outcome word in its colour on a terminal: PASS green, FAIL red,
// stopped yellow.
std::string OutcomeInColour(const std::string &outcome);
