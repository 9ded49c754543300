// POSIX side of the front end's platform layer: standard output's lock.
#include "frontend_platform.h"

#include <unistd.h>

#include <cstdio>

void FrontendLockConsole()
{
    flockfile(stdout);
}

void FrontendUnlockConsole()
{
    funlockfile(stdout);
}

void FrontendWaitForever()
{
    for (;;)
        pause();
}
