// The results files of a session: each board's record appended as the
// board finishes, and what could not be written kept for the operator.
#pragma once

#include <string>

#include "board_result.h"

// The path "-" is standard output.
struct ResultsFile {
    std::string path;
    bool csv = false;
    bool headerWritten = false;  // standard output's CSV header
    int unwritten = 0;           // records of the current round that could not be written
    std::string reason;          // why the last of them could not
};

// Appends the board's record as one whole line; false, counted in
// file->unwritten, if it could not be written.
bool AppendRecord(ResultsFile *file, const BoardResult &result, const RoundInfo &round);

// "3 records could not be written to r.json: No space left on device", or
// empty when every record was written; the count starts again.
std::string TakeUnwrittenNotice(ResultsFile *file);
