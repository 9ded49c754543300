// An advisory lock on a whole open file, waited for within a bound: what
// VarnLine's shared results files and the store's spools are appended under.
#pragma once

#include <cstdint>

// The file's descriptor on POSIX, its HANDLE on Windows.
typedef intptr_t LockableFile;

// Takes the exclusive lock, trying every 10 ms for up to timeoutMs; false
// when another program still holds it then, or the file cannot be locked.
bool RuntimeLockFileWithin(LockableFile file, int timeoutMs);
