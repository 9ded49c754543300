// The library's result codes in words, per step.
#pragma once

#include "board_result.h"

// E.g. Burn, -5: "no PASS after 502 polls". Unknown codes: "code N".
std::string CodeMeaning(Step step, int code);
