/*
 * Starts the simulator as a child process and learns its ports from the first lines it prints.
 * StartVarnSim reads one line per port through a pipe and stops the child again if they do not all
 * arrive in time. After a success the caller ends the child with StopVarnSim.
 */
#include "varnsim_launcher.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "child_process.h"

namespace {

constexpr int kStartTimeoutMs = 5000;
constexpr int kStopTimeoutMs = 3000;

// Reads lines from fd until count are complete or the deadline passes.
bool ReadLines(int fd, int count, std::vector<std::string> *lines)
{
    std::string partial;
    long long deadline = MonotonicMs() + kStartTimeoutMs;
    while (int(lines->size()) < count) {
        // Recomputed on each pass, so the time limit covers all lines together, not each byte.
        long long left = deadline - MonotonicMs();
        if (left <= 0)
            return false;
        pollfd pfd = {fd, POLLIN, 0};
        int ready = poll(&pfd, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char c;
        ssize_t got = read(fd, &c, 1);
        if (got <= 0)
            return false;  // the program ended
        if (c == '\n') {
            lines->push_back(partial);
            partial.clear();
        } else {
            partial += c;
        }
    }
    return true;
}

}  // namespace

const char *VarnSimPath()
{
    return VARNSIM_PATH;
}

bool StartVarnSim(const std::vector<std::string> &args, int portCount, VarnSimProcess *out)
{
    out->pid = -1;
    out->ports.clear();
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    ChildCommand command;
    command.program = VarnSimPath();
    command.args = args;
    command.stdoutFd = pipeFds[1];
    int pid = StartChild(command);
    // The parent's copy of the write end must go, or read would never report end of file when the
    // child exits.
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return false;
    }
    out->pid = pid;
    bool ok = ReadLines(pipeFds[0], portCount, &out->ports);
    close(pipeFds[0]);
    if (!ok) {
        StopVarnSim(out);
        out->ports.clear();
    }
    return ok;
}

void StopVarnSim(VarnSimProcess *p)
{
    StopChild(p->pid, kStopTimeoutMs);
    p->pid = -1;
}
