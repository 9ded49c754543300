// POSIX side of the file lock: flock.
#include "file_lock.h"

#include <sys/file.h>

#include <cerrno>
#include <ctime>

namespace {

constexpr int kLockStepMs = 10;

}  // namespace

bool RuntimeLockFileWithin(LockableFile file, int timeoutMs)
{
    // The limit is tested after a try, so a timeout of 0 still gives one; 25 gives tries at about
    // 0, 10, 20 and 30 ms.
    for (int waited = 0;; waited += kLockStepMs) {
        if (flock(int(file), LOCK_EX | LOCK_NB) == 0)
            return true;
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= timeoutMs)
            return false;
        timespec step = {0, kLockStepMs * 1000L * 1000L};
        nanosleep(&step, nullptr);
    }
}
