// The program's exit status for a session's results.
#pragma once

#include <vector>

#include "board_result.h"

constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;
constexpr int kMaxFailedStatus = 100;

// 130 after Ctrl-C; otherwise the number of boards that did not pass, at
// most 100 (0: every board passed).
int ExitStatus(const std::vector<BoardResult> &results, bool interrupted);
