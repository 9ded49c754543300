// Win32 side of the front end's platform layer: LoadLibraryA and CreateThread.
#include "frontend_platform.h"

#include <windows.h>

#include <cstdio>
#include <new>

namespace {

struct ThreadStart {
    ThreadEntry entry;
    void *argument;
};

DWORD WINAPI RunThread(LPVOID start)
{
    ThreadStart copy = *static_cast<ThreadStart *>(start);
    delete static_cast<ThreadStart *>(start);
    copy.entry(copy.argument);
    return 0;
}

}  // namespace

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

LibraryHandle PlatformLoadLibrary(const char *fileName)
{
    return reinterpret_cast<LibraryHandle>(LoadLibraryA(fileName));
}

LibrarySymbol PlatformFindSymbol(LibraryHandle library, const char *name)
{
    return reinterpret_cast<LibrarySymbol>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void PlatformReleaseLibrary(LibraryHandle library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

bool PlatformStartThread(ThreadEntry entry, void *argument)
{
    ThreadStart *start = new (std::nothrow) ThreadStart{entry, argument};
    if (start == nullptr)
        return false;
    HANDLE thread = CreateThread(nullptr, 0, RunThread, start, 0, nullptr);
    if (thread == nullptr) {
        delete start;
        return false;
    }
    // The thread runs on; only its handle is given up.
    CloseHandle(thread);
    return true;
}

void PlatformWaitForever()
{
    for (;;)
        Sleep(INFINITE);
}
