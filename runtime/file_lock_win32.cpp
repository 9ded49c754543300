// Win32 side of the file lock: LockFileEx over the whole file.
#include <windows.h>

#include "file_lock.h"

namespace {

constexpr DWORD kLockStepMs = 10;

}  // namespace

bool RuntimeLockFileWithin(LockableFile file, int timeoutMs)
{
    for (int waited = 0;; waited += int(kLockStepMs)) {
        OVERLAPPED whole = {};
        if (LockFileEx(reinterpret_cast<HANDLE>(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                       MAXDWORD, &whole))
            return true;
        if (waited >= timeoutMs)
            return false;
        Sleep(kLockStepMs);
    }
}
