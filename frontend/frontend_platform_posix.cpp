// POSIX side of the front end's platform layer: standard output's lock.
#include "frontend_platform.h"

#include <unistd.h>

#include <cstdio>

void PlatformLockConsole()
{
    flockfile(stdout);
}

void PlatformUnlockConsole()
{
    funlockfile(stdout);
}

void PlatformWaitForever()
{
    for (;;)
        pause();
}
