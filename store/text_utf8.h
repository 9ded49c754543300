// Text from a board, a port or an operator as valid UTF-8: every byte that
// is not part of a valid UTF-8 sequence, and every NUL, becomes "\xHH". The
// store, and the station's JSON and CSV lines, all write text through this,
// so one round gives the same text everywhere; the exact bytes stay in the
// board's log file.
#pragma once

#include <string>
#include <string_view>

std::string TextAsUtf8(std::string_view bytes);

// The last max_bytes of a log, cut at a line start where one is near, with
// the cut marked at the top; then made valid UTF-8 as above.
std::string LogTailAsUtf8(std::string_view log, size_t max_bytes);
