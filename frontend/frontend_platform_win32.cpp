// Win32 side of the front end's platform layer: standard output's lock.
#include "frontend_platform.h"

#include <windows.h>

#include <cstdio>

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
