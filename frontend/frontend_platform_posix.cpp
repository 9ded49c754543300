// POSIX side of the front end's platform layer: dlopen, pthreads and the
// standard descriptors.
#include "frontend_platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace {

struct ThreadStart {
    ThreadEntry entry;
    void *argument;
};

void *RunThread(void *start)
{
    ThreadStart copy = *static_cast<ThreadStart *>(start);
    delete static_cast<ThreadStart *>(start);
    copy.entry(copy.argument);
    return nullptr;
}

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

void PlatformKeepStandardStreamsOpen()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            OpenOnNullDevice(fd);
}

void PlatformLockConsole()
{
    flockfile(stdout);
}

void PlatformUnlockConsole()
{
    funlockfile(stdout);
}

LibraryHandle PlatformLoadLibrary(const char *fileName)
{
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

LibrarySymbol PlatformFindSymbol(LibraryHandle library, const char *name)
{
    return reinterpret_cast<LibrarySymbol>(dlsym(library, name));
}

void PlatformReleaseLibrary(LibraryHandle library)
{
    dlclose(library);
}

bool PlatformStartThread(ThreadEntry entry, void *argument)
{
    ThreadStart *start = new (std::nothrow) ThreadStart{entry, argument};
    if (start == nullptr)
        return false;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, RunThread, start) != 0) {
        delete start;
        return false;
    }
    pthread_detach(thread);
    return true;
}

void PlatformWaitForever()
{
    for (;;)
        pause();
}
