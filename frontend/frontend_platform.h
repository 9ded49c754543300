// The front end's only view of the operating system. One implementation is
// linked in: frontend_platform_posix.cpp or frontend_platform_win32.cpp,
// with the library loading and detached threads it shares with VarnLine.
#pragma once

#include "detached_thread.h"
#include "library_loading.h"
#include "standard_streams.h"

// Holds standard output's lock across several writes, so that a long block
// is never interleaved with other threads' lines. Nests with the stream's
// own locking.
void FrontendLockConsole();
void FrontendUnlockConsole();

// Blocks the calling thread for good.
[[noreturn]] void FrontendWaitForever();
