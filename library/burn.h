// The burn: debug mode, halt and reset with vector catch, RAM image load,
// PC/MSP set-up, run, and the text poll of the running image's result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VarnLink.h"
#include "serial_line.h"

// Reply text buffer of one poll; at most kReplyTextLimit bytes are stored, so
// the text always ends in a NUL.
constexpr size_t kReplyTextSize = 1000;
constexpr uint32_t kReplyTextLimit = 999;
constexpr int kReplyTextTries = 200;
// GetResult calls after the first one before the burn gives up.
constexpr int kResultRetryLimit = 500;

// Drives the core from halt to the running image; its steps never stop the
// sequence, only log. Always true.
bool RunBurnSequence(PortHandle port, const char *imagePath);
// Reads reply text into buffer (kReplyTextSize bytes) until "OK" or "Fail",
// the tries run out or a stop is requested. True when the text holds "OK".
bool RecvText(PortHandle port, char *buffer);
// The same, its steps taken on grid, which the caller carries on.
bool RecvTextOnGrid(PortHandle port, char *buffer, PollGrid *grid);
// One "get_result\r" poll; true when the image reported its pass.
bool GetResult(PortHandle port);
bool GetResultOnGrid(PortHandle port, PollGrid *grid);
