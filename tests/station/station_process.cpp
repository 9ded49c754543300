/*
 * Starts the station program as a child with standard input and output on pipes and standard error
 * in a file, then gathers the output with timed polls. StartStation fills the StationProcess that
 * the other calls share. WaitForOutput and FinishStation both append to its out text, so waiting
 * first loses nothing. FinishStation closes the descriptor and so comes last.
 */
#include "station_process.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_process.h"

const char *StationPath()
{
    return VARNLINE_PATH;
}

long long NowMs()
{
    return MonotonicMs();
}

bool StartStation(const std::vector<std::string> &arguments, const std::string &dir, const std::string &input,
                  StationProcess *station, bool noInput)
{
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    station->errPath = dir + "/stderr.txt";
    const int err = open(station->errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ChildCommand command;
    command.program = StationPath();
    command.args = arguments;
    command.dir = dir;
    command.stdinFd = in[0];
    command.closeStdin = noInput;
    command.stdoutFd = out[1];
    command.stderrFd = err;
    const int pid = err < 0 ? -1 : StartChild(command);
    // The parent's copies go whether or not the start worked. If it kept out[1], reading out[0]
    // would not reach the end after the child exits.
    close(in[0]);
    close(out[1]);
    if (err >= 0)
        close(err);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    // Small input fits the pipe at once.
    ssize_t written = write(in[1], input.data(), input.size());
    (void)written;
    // Closing the write end gives the child its end of file on standard input.
    close(in[1]);
    station->pid = pid;
    station->outFd = out[0];
    return true;
}

namespace {

// One read of what is there, waiting at most timeoutMs; false at the end.
bool ReadSome(StationProcess *station, int timeoutMs)
{
    pollfd wait = {station->outFd, POLLIN, 0};
    int ready = poll(&wait, 1, timeoutMs);
    // An interrupted poll counts as nothing read yet, so the caller tries again within its
    // deadline.
    if (ready < 0)
        return errno == EINTR;
    if (ready == 0)
        return true;
    char buffer[4096];
    ssize_t got = read(station->outFd, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    station->out.append(buffer, size_t(got));
    return true;
}

}  // namespace

bool WaitForOutput(StationProcess *station, const std::string &needle, int timeoutMs)
{
    long long deadline = NowMs() + timeoutMs;
    while (station->out.find(needle) == std::string::npos) {
        long long left = deadline - NowMs();
        if (left <= 0 || !ReadSome(station, int(left)))
            return station->out.find(needle) != std::string::npos;
    }
    return true;
}

int FinishStation(StationProcess *station, int timeoutMs)
{
    long long deadline = NowMs() + timeoutMs;
    bool open = true;
    while (open && NowMs() < deadline)
        open = ReadSome(station, int(deadline - NowMs()));
    close(station->outFd);
    station->outFd = -1;
    int status = 0;
    // Still open here means that the deadline passed before the output ended.
    if (open) {
        KillChild(station->pid);
        return -1;
    }
    waitpid(station->pid, &status, 0);
    // A death by signal becomes 128 plus the signal's number, so SIGSEGV, 11, gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunStation(const std::vector<std::string> &arguments, const std::string &dir, std::string *out, int timeoutMs,
               const std::string &input)
{
    StationProcess station;
    if (!StartStation(arguments, dir, input, &station))
        return -1;
    int status = FinishStation(&station, timeoutMs);
    *out = station.out;
    return status;
}
