// The operator's view while a round runs: on a terminal one line per
// board, redrawn in place; elsewhere one plain line per phase change.
#pragma once

#include <string>
#include <vector>

struct BoardView {
    int number = 0;  // 1-based, in the order of the command line
    std::string port;
    std::string state;    // the phase in words, or the outcome once done
    int percent = -1;     // estimated download progress; -1: none
    double seconds = 0;   // elapsed
    bool colour = false;  // the outcome in its colour
};

// One board's line for the live view, at most width columns; a long state
// gives way in its middle.
std::string LiveLine(const BoardView &board, size_t portWidth, size_t width);

// Moves the cursor back over the linesBefore lines drawn last time and
// draws lines in their place, each cleared first.
std::string RedrawText(const std::vector<std::string> &lines, size_t linesBefore);

// "[03] /dev/ttyUSB2  4.1 s  download": no control characters.
std::string PlainLine(const BoardView &board);
