#include "varnsim_launcher.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int kStartTimeoutMs = 5000;
constexpr int kStopTimeoutMs = 3000;

long long NowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

int Spawn(const std::vector<std::string> &args, int stdoutFd)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(VarnSimPath()));
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, VarnSimPath(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? int(pid) : -1;
}

// Reads lines from fd until count are complete or the deadline passes.
bool ReadLines(int fd, int count, std::vector<std::string> *lines)
{
    std::string partial;
    long long deadline = NowMs() + kStartTimeoutMs;
    while (int(lines->size()) < count) {
        long long left = deadline - NowMs();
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
    int pid = Spawn(args, pipeFds[1]);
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
    if (p->pid <= 0)
        return;
    kill(p->pid, SIGTERM);
    long long deadline = NowMs() + kStopTimeoutMs;
    int status;
    while (waitpid(p->pid, &status, WNOHANG) == 0) {
        if (NowMs() >= deadline) {
            kill(p->pid, SIGKILL);
            waitpid(p->pid, &status, 0);
            break;
        }
        usleep(5000);
    }
    p->pid = -1;
}
