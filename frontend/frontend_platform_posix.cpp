// POSIX side of the front end's platform layer: the standard descriptors and
// standard output's lock.
#include "frontend_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// An open returns the lowest free number, so with the lower ones open it
// lands on fd; dup2 covers the case where it does not.
void OpenOnNullDevice(int fd)
{
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0 || opened == fd)
        return;
    dup2(opened, fd);
    close(opened);
}

}  // namespace

void FrontendKeepStandardStreamsOpen()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            OpenOnNullDevice(fd);
}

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
