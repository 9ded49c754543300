// VarnLine's exit status, the one table for it.
#pragma once

#include <vector>

#include "board_result.h"

constexpr int kExitAllPassed = 0;
constexpr int kExitSomeFailed = 1;  // or a record could not be written
constexpr int kExitUsage = 2;       // a usage or set-up error before any burn
constexpr int kExitInterrupted = 130;

// 130 after Ctrl-C, SIGTERM or SIGHUP; 1 when a board did not pass or a
// record could not be written; else 0.
int ExitStatus(const std::vector<BoardResult> &results, bool allWritten, bool interrupted);
