// One round: a worker per board, their output read, shown and logged,
// and each board's result, recorded as the board finishes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board_result.h"
#include "results_file.h"
#include "round_store.h"
#include "station_options.h"

struct RoundSetup {
    const StationOptions *options;
    RoundInfo info;
    int round = 1;               // of the session
    std::string imagePath;       // absolute path of the round's copy, as the workers get it
    std::string runDir;          // as the operator sees it
    std::string runDirAbsolute;  // as the workers get it
    std::string workerPath;      // the worker program
    std::string version;
    bool colour = false;                               // outcomes in colour on the screen
    std::vector<ResultsFile> *resultsFiles = nullptr;  // each board's record goes to each as it finishes
    RoundStore *store = nullptr;                       // the results store, when there is one
    std::vector<uint8_t> imageData;                    // the round's image, for the boards' own copies
};

// Runs every board of the round to its end, a time-out or Ctrl-C. True in
// *interrupted when Ctrl-C ended it.
std::vector<BoardResult> RunRound(const RoundSetup &setup, bool *interrupted);
