// The worker's view of the system beside the library: its parent's
// messages, its reports, its end. One implementation is linked in:
// worker_platform_posix.cpp or worker_platform_win32.cpp. Loading the
// library (library_loading.h) and the watch thread (detached_thread.h)
// come from the pieces shared with VarnCmd.
#pragma once

#include <cstdint>
#include <string>

#include "detached_thread.h"
#include "library_loading.h"

enum class WatchEvent {
    Nothing,
    Input,       // bytes from the parent on standard input
    ParentGone,  // standard input ended
    LineLost,    // the port hung up: adapter pulled or line dead
};

// Waits up to timeoutMs for the parent's bytes (appended to *input) or the
// end of standard input, and looks whether port (a PortHandle; -1: none)
// has hung up.
WatchEvent StationWatch(int32_t port, int timeoutMs, std::string *input);
// One write of text to standard error, so lines of two threads never mix.
void StationWriteReport(const std::string &text);
void StationSleepMs(int ms);
[[noreturn]] void StationExitNow(int status);
