// Win32 side of detached threads: CreateThread.
#include "detached_thread.h"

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

bool RuntimeStartThread(ThreadEntry entry, void *argument)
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
