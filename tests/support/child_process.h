// Programs of the build run as child processes, for the tests and the
// benchmarks: started in a directory of their own with the streams given,
// waited for within a bound, stopped or killed.
#pragma once

#include <string>
#include <vector>

// A descriptor of -1 leaves that stream as this process has it.
struct ChildCommand {
    std::string program;
    std::vector<std::string> args;  // not counting the program itself
    std::string dir;                // working directory; empty: this one
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
    bool closeStdin = false;  // the child starts with no descriptor 0
};

// The child's pid, or -1 when it could not be started. A child that cannot
// enter dir ends with status 126, one whose program cannot run with 127.
int StartChild(const ChildCommand &command);
// Waits up to timeoutMs for the child to end and reaps it: true, with
// *waitStatus as waitpid gives it; false while it is still running.
bool WaitChild(int pid, int timeoutMs, int *waitStatus);
// SIGTERM, up to graceMs for it to end, then SIGKILL; reaped in any case.
void StopChild(int pid, int graceMs);
// SIGKILL and reap.
void KillChild(int pid);

// A monotonic clock in milliseconds.
long long MonotonicMs();
