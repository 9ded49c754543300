/*
 * Runs a program with fork and execv and follows it by its pid alone. The caller keeps the pid
 * from StartChild and hands it on until a call has reaped the child; after that the system may
 * give the number to another process, so it must not be used again. StopChild waits through
 * WaitChild and falls back to KillChild.
 */
#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

constexpr int kWaitStepMs = 5;

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void BecomeChild(const ChildCommand &command, char *const *argv)
{
    if (!command.dir.empty() && chdir(command.dir.c_str()) != 0)
        _exit(126);
    // Replaced in the order 0, 1, 2, so a stderrFd of 1 joins stderr to the new stdout.
    const int streams[] = {command.stdinFd, command.stdoutFd, command.stderrFd};
    for (int stream = 0; stream < 3; stream++)
        if (streams[stream] >= 0 && dup2(streams[stream], stream) < 0)
            _exit(126);
    if (command.closeStdin)
        close(STDIN_FILENO);
    execv(command.program.c_str(), argv);
    _exit(127);
}

}  // namespace

int StartChild(const ChildCommand &command)
{
    // Built before fork, as the child must not allocate memory; the pointers borrow from command.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(command.program.c_str()));
    for (const std::string &arg : command.args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        BecomeChild(command, argv.data());
    return pid > 0 ? int(pid) : -1;
}

bool WaitChild(int pid, int timeoutMs, int *waitStatus)
{
    if (pid <= 0)
        return false;
    const long long deadline = MonotonicMs() + timeoutMs;
    for (;;) {
        const pid_t done = waitpid(pid, waitStatus, WNOHANG);
        if (done == pid)
            return true;
        // The child is polled before the clock is read, so a timeout of 0 still checks once.
        if (done < 0 || MonotonicMs() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
    }
}

void StopChild(int pid, int graceMs)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    if (!WaitChild(pid, graceMs, &status))
        KillChild(pid);
}

void KillChild(int pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

long long MonotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
