// Win32 side of the front end's platform layer: LoadLibraryA and CreateThread.
#include "frontend_platform.h"

#include <windows.h>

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
