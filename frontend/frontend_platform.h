// The front end's only view of the operating system. One implementation is
// linked in: frontend_platform_posix.cpp or frontend_platform_win32.cpp,
// with the library loading and detached threads it shares with VarnLine.
#pragma once

#include "detached_thread.h"
#include "library_loading.h"

// Gives each of the standard streams 0, 1 and 2 that the program was
// started without an open descriptor on the null device. Called first thing,
// before anything else can be handed one of those numbers: a serial port
// opened on descriptor 1 would otherwise receive every console line.
void FrontendKeepStandardStreamsOpen();

// Holds standard output's lock across several writes, so that a long block
// is never interleaved with other threads' lines. Nests with the stream's
// own locking.
void FrontendLockConsole();
void FrontendUnlockConsole();

// Blocks the calling thread for good.
[[noreturn]] void FrontendWaitForever();
