// One round: a worker per board, their output read, shown and logged,
// and each board's result.
#pragma once

#include <string>
#include <vector>

#include "board_result.h"
#include "results_file.h"
#include "station_options.h"

struct RoundSetup {
    const StationOptions *options;
    RoundInfo info;
    std::string imagePath;  // absolute, as the workers get it
    uint64_t imageBytes = 0;
    std::string runDir;          // as the operator sees it
    std::string runDirAbsolute;  // as the workers get it
    std::string selfPath;        // this program, started again as each worker
    std::string version;
    std::vector<ResultsFile> *resultsFiles = nullptr;  // each board's record goes to each as it finishes
};

// Runs every board of the round to its end, a time-out or Ctrl-C. True in
// *interrupted when Ctrl-C ended it.
std::vector<BoardResult> RunRound(const RoundSetup &setup, bool *interrupted);
