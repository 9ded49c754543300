// Win32 side of the front end's platform layer: standard output's lock.
#include "frontend_platform.h"

#include <windows.h>

#include <cstdio>

// Windows hands out handles, not the lowest free number: a serial port can
// never take over a missing standard stream, so there is nothing to do.
void PlatformKeepStandardStreamsOpen() {}

void PlatformLockConsole()
{
    _lock_file(stdout);
}

void PlatformUnlockConsole()
{
    _unlock_file(stdout);
}

void PlatformWaitForever()
{
    for (;;)
        Sleep(INFINITE);
}
