// Win32 side of the front end's platform layer: standard output's lock.
#include "frontend_platform.h"

#include <windows.h>

#include <cstdio>

// Windows hands out handles, not the lowest free number: a serial port can
// never take over a missing standard stream, so there is nothing to do.
void FrontendKeepStandardStreamsOpen() {}

void FrontendLockConsole()
{
    _lock_file(stdout);
}

void FrontendUnlockConsole()
{
    _unlock_file(stdout);
}

void FrontendWaitForever()
{
    for (;;)
        Sleep(INFINITE);
}
