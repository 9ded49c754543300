/*
 * Writes one record per board, to a file or standard output, and counts the failures instead of
 * stopping the round. TakeUnwrittenNotice turns that count into one message and clears it, so call
 * it once per round.
 */
#include "results_file.h"

#include "console.h"
#include "results_format.h"
#include "station_files.h"

bool AppendRecord(ResultsFile *file, const BoardResult &result, const RoundInfo &round)
{
    std::string line = file->csv ? CsvLine(result, round) : JsonLine(result, round);
    std::string reason;
    if (file->path == "-") {
        // Header and first line go out in a single write. headerWritten is set only on success, so
        // a failed first write tries the header again.
        std::string header = file->csv && !file->headerWritten ? CsvHeader() : "";
        if (StationWriteStandardOutput(header + line, &reason)) {
            file->headerWritten = true;
            return true;
        }
    } else if (StationAppendWhole(file->path, file->csv ? CsvHeader() : "", line, &reason)) {
        return true;
    }
    ++file->unwritten;
    file->reason = reason;
    return false;
}

std::string TakeUnwrittenNotice(ResultsFile *file)
{
    if (file->unwritten == 0)
        return "";
    std::string notice = std::to_string(file->unwritten) + (file->unwritten == 1 ? " record" : " records") +
                         " could not be written to " + (file->path == "-" ? "standard output" : file->path) + ": " +
                         file->reason;
    file->unwritten = 0;
    return notice;
}
