// POSIX side of detached threads: pthreads.
#include "detached_thread.h"

#include <pthread.h>

#include <new>

namespace {

struct ThreadStart {
    ThreadEntry entry;
    void *argument;
};

void *RunThread(void *start)
{
    // Copied and freed before the entry runs, so the block is not held for as long as the thread
    // lives.
    ThreadStart copy = *static_cast<ThreadStart *>(start);
    delete static_cast<ThreadStart *>(start);
    copy.entry(copy.argument);
    return nullptr;
}

}  // namespace

bool RuntimeStartThread(ThreadEntry entry, void *argument)
{
    ThreadStart *start = new (std::nothrow) ThreadStart{entry, argument};
    if (start == nullptr)
        return false;
    pthread_t thread;
    // Once this succeeds the new thread owns start and frees it; only a failed creation leaves it
    // to us.
    if (pthread_create(&thread, nullptr, RunThread, start) != 0) {
        delete start;
        return false;
    }
    pthread_detach(thread);
    return true;
}
