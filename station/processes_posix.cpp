// POSIX side of the worker processes: fork and pipes, poll, signals.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "posix_interrupt.h"
#include "processes.h"

namespace {

// Both ends stay -1 until StationCatchInterrupt makes the pipe. Wake then writes nothing, and poll
// skips the negative descriptor.
int gInterruptPipe[2] = {-1, -1};
// Written in a signal handler and read outside it, hence volatile sig_atomic_t. Nothing here sets
// it back to 0.
volatile sig_atomic_t gInterrupted = 0;

// A byte in the pipe wakes the wait for the workers' pipes: on an
// interrupt, and when a worker ends.
void Wake()
{
    // Runs inside signal handlers, so it keeps to write, which is async-signal-safe. The pipe does
    // not block: when it is full the byte is dropped, and the bytes already in it wake the reader
    // just as well.
    if (gInterruptPipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(gInterruptPipe[1], &byte, 1);
        (void)ignored;
    }
}

void OnInterrupt(int)
{
    // The flag goes up before the byte is written, so whoever wakes on the pipe already finds
    // StationInterrupted true.
    gInterrupted = 1;
    Wake();
}

// A worker's end, and a change of the terminal's size.
void OnWake(int)
{
    // write may change errno, and this handler can run between a failed call and the reading of
    // its errno in the interrupted code.
    int saved = errno;
    Wake();
    errno = saved;
}

struct SignalName {
    int number;
    const char *name;
};

constexpr SignalName kSignalNames[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"},
    {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},
    {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
    {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"},
};

std::string SignalText(int number)
{
    // SIGSEGV gives "SIGSEGV"; a number outside the table, say 40, gives "signal 40".
    for (const SignalName &signal : kSignalNames)
        if (signal.number == number)
            return signal.name;
    return "signal " + std::to_string(number);
}

int Fd(OsHandle handle)
{
    return static_cast<int>(handle);
}

bool MakePipe(int (&ends)[2])
{
    // O_CLOEXEC keeps the ends out of workers started later. One that inherited another worker's
    // write end would hold that pipe open, and its end of file would not be seen.
    return pipe2(ends, O_CLOEXEC) == 0;
}

void CloseBoth(int (&ends)[2])
{
    // Ends still at -1 were never opened, so this also fits a start that failed at the first or
    // second pipe.
    for (int &fd : ends) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecWorker(const std::string &program, char **argv, int input, int output, int reports)
{
    // The copies made by dup2 do not carry close-on-exec, so 0, 1 and 2 survive execv while the
    // original pipe ends close.
    dup2(input, 0);
    dup2(output, 1);
    dup2(reports, 2);
    setpgid(0, 0);  // the terminal's Ctrl-C goes to the parent only
    // Ignored signals stay ignored across exec, handled ones return to their default. So the
    // worker starts with SIGINT ignored, and SIGPIPE has to be set back because
    // StationCatchInterrupt ignores it in the parent.
    signal(SIGINT, SIG_IGN);
    signal(SIGPIPE, SIG_DFL);
    execv(program.c_str(), argv);
    // Reached only when execv failed. _exit leaves out the atexit handlers and the stdio buffers
    // copied from the parent; the parent later sees "exit status 127".
    _exit(127);
}

}  // namespace

const char kWorkerProgramName[] = "VarnLineWorker";

int PosixInterruptFd()
{
    return gInterruptPipe[0];
}

bool StationStartWorker(const std::string &program, const std::vector<std::string> &arguments, WorkerProcess *worker,
                        std::string *error)
{
    // All start at -1, so that CloseBoth can tell which pipes were made.
    int input[2] = {-1, -1}, output[2] = {-1, -1}, reports[2] = {-1, -1};
    if (!MakePipe(input) || !MakePipe(output) || !MakePipe(reports)) {
        *error = std::strerror(errno);
        CloseBoth(input);
        CloseBoth(output);
        CloseBoth(reports);
        return false;
    }
    // Built before fork, as push_back allocates memory, which is not allowed in the child between
    // fork and exec. The pointers refer into program and arguments, and execv needs the closing
    // null.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        ExecWorker(program, argv.data(), input[0], output[1], reports[1]);
    // Kept at once, because the close calls below may overwrite errno.
    int forkError = errno;
    // The parent gives up the child's ends. If it kept the write ends, reading would never reach
    // end of file after the worker's end.
    close(input[0]);
    close(output[1]);
    close(reports[1]);
    if (pid < 0) {
        *error = std::strerror(forkError);
        close(input[1]);
        close(output[0]);
        close(reports[0]);
        return false;
    }
    // Only the two read ends are made non-blocking, so that a read with nothing there returns
    // EAGAIN. The worker's input stays blocking for StationWritePipe.
    fcntl(output[0], F_SETFL, O_NONBLOCK);
    fcntl(reports[0], F_SETFL, O_NONBLOCK);
    *worker = WorkerProcess{pid, input[1], output[0], reports[0]};
    return true;
}

void StationKillWorker(const WorkerProcess &worker)
{
    // The check matters: kill with pid 0 would signal the station's own process group, and with -1
    // every process it may signal.
    if (worker.process > 0)
        kill(pid_t(worker.process), SIGKILL);
}

bool StationWorkerEnded(const WorkerProcess &worker, std::string *how)
{
    int raw = 0;
    // WNOHANG makes this a look without waiting. A match also reaps the child, so an end is
    // reported once; after that the system may give the pid to another process, and
    // StationReleaseWorker has to clear it.
    if (worker.process <= 0 || waitpid(pid_t(worker.process), &raw, WNOHANG) != pid_t(worker.process))
        return false;
    if (WIFSIGNALED(raw))
        *how = "killed by " + SignalText(WTERMSIG(raw));
    else
        *how = "exit status " + std::to_string(WEXITSTATUS(raw));
    return true;
}

void StationReleaseWorker(WorkerProcess *worker)
{
    // There is no handle to close here: -1 just makes StationKillWorker and StationWorkerEnded
    // pass the worker over.
    worker->process = -1;
}

bool StationWritePipe(OsHandle pipe, const std::string &text)
{
    if (pipe < 0)
        return false;
    ssize_t written = write(Fd(pipe), text.data(), text.size());
    // A short write counts as failure although part of the text is then already in the pipe. With
    // SIGPIPE ignored, writing to an ended worker gives -1 and so false too.
    return written == ssize_t(text.size());
}

void StationClosePipe(OsHandle *pipe)
{
    if (*pipe >= 0)
        close(Fd(*pipe));
    *pipe = -1;
}

void StationReadPipes(const std::vector<OsHandle> &pipes, int timeoutMs, std::vector<PipeChunk> *chunks)
{
    std::vector<pollfd> waits;
    // One entry per pipe, closed ones included: poll skips a negative descriptor, and the index
    // still matches the caller's list.
    for (OsHandle pipe : pipes)
        waits.push_back(pollfd{Fd(pipe), POLLIN, 0});
    waits.push_back(pollfd{gInterruptPipe[0], POLLIN, 0});
    // Zero is the time-out; a negative value includes EINTR, when a signal came during the wait.
    // Either way no chunk is added.
    if (poll(waits.data(), nfds_t(waits.size()), timeoutMs) <= 0)
        return;
    if (waits.back().revents != 0) {
        char drained[64];
        // Emptied completely, else the next poll would return at once for an old byte. The loop
        // ends because the read end does not block.
        while (read(gInterruptPipe[0], drained, sizeof drained) > 0) {
        }
    }
    for (size_t i = 0; i < pipes.size(); ++i) {
        // POLLHUP counts as well: a worker that ended may leave unread bytes, and after them read
        // returns 0.
        if ((waits[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        char buffer[65536];
        // One read of at most 64 KiB per pipe and call, so a talkative worker does not hold up the
        // others. The rest is found by the next poll.
        ssize_t got = read(waits[i].fd, buffer, sizeof buffer);
        if (got > 0)
            chunks->push_back(PipeChunk{i, std::string(buffer, size_t(got)), false});
        else if (got == 0 || (errno != EAGAIN && errno != EINTR))
            chunks->push_back(PipeChunk{i, std::string(), true});
    }
}

void StationCatchInterrupt()
{
    // A second call keeps the pipe it finds. If none can be made the handlers still set the flag,
    // but waits are no longer cut short through the pipe.
    if (gInterruptPipe[0] < 0 && pipe2(gInterruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        gInterruptPipe[0] = gInterruptPipe[1] = -1;
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
    // The round ends the moment its last worker does, not a wait step
    // later, and the live view is redrawn the moment the window changes.
    struct sigaction wake = {};
    wake.sa_handler = OnWake;
    // SA_RESTART lets interrupted reads and writes go on after these harmless signals; the
    // interrupt handler above is set without it. SA_NOCLDSTOP leaves out children that are merely
    // stopped.
    wake.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&wake.sa_mask);
    sigaction(SIGCHLD, &wake, nullptr);
    sigaction(SIGWINCH, &wake, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a worker that ended is seen on its pipes
}

// A signal's handler returns at once: nothing waits for the session.
void StationSessionOver() {}

uint64_t StationRaiseOpenFileLimit()
{
    rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    // The soft limit may go up to the hard one without privileges: 1024 of 4096 becomes 4096. If
    // setrlimit refuses, the old soft limit is what is returned.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // 0 stands for no known limit: either there is none or it could not be read.
    return limit.rlim_cur == RLIM_INFINITY ? 0 : uint64_t(limit.rlim_cur);
}

bool StationInterrupted()
{
    return gInterrupted != 0;
}
