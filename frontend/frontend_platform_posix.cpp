// POSIX side of the front end's platform layer: dlopen and pthreads.
#include "frontend_platform.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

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

}  // namespace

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
