// POSIX side of the standard streams: the null device on missing ones.
#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

void RuntimeKeepStandardStreamsOpen()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            OpenOnNullDevice(fd);
}
