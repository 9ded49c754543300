// Win32 side of the front end's platform layer: standard output's lock.
#include "frontend_platform.h"

#include <windows.h>

#include <cstdio>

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
