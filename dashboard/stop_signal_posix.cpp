#include "stop_signal.h"

#include <csignal>
#include <pthread.h>

namespace {

sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

void BlockStopSignals()
{
    sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A browser that goes away mid-reply must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
}

void WaitForStopSignal()
{
    sigset_t signals = StopSignals();
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
}
