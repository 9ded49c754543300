/*
 * Carries raw bytes between the simulator and a terminal, and supplies the clock for timing them.
 * PtyOpen comes before PtyLink, which needs the slave path it fills in. After that PtyReadHost and
 * PtySend work on the master without blocking: what the terminal does not take waits in unsent for
 * the next send, and a failed or hung-up read sets gone. Times are microseconds on the monotonic
 * clock, so MonotonicUs values can be used as deadlines for SleepUntilUs.
 */
#include "pty_line.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace {

// Nobody reading the terminal: keep at most this much, drop the oldest.
constexpr size_t kUnsentLimit = 1 << 20;

std::string SystemError(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

bool PtyOpen(PtyLine *line, std::string *error)
{
    char name[128];
    if (openpty(&line->master, &line->slave, name, nullptr, nullptr) != 0) {
        *error = SystemError("openpty");
        return false;
    }
    line->slavePath = name;
    termios raw;
    // Without raw mode the terminal would echo the target's bytes back and translate line ends.
    if (tcgetattr(line->slave, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(line->slave, TCSANOW, &raw);
    }
    int flags = fcntl(line->master, F_GETFL);
    fcntl(line->master, F_SETFL, flags | O_NONBLOCK);
    // Close-on-exec keeps a program started later from inheriting the terminal and holding it
    // open.
    fcntl(line->master, F_SETFD, FD_CLOEXEC);
    fcntl(line->slave, F_SETFD, FD_CLOEXEC);
    return true;
}

bool PtyLink(PtyLine *line, const std::string &path, std::string *error)
{
    struct stat status;
    // lstat looks at the link itself, so a dangling link is found and replaced too, while a real
    // file or directory is refused.
    if (lstat(path.c_str(), &status) == 0) {
        if (!S_ISLNK(status.st_mode)) {
            *error = path + " exists and is not a symbolic link";
            return false;
        }
        unlink(path.c_str());
    }
    if (symlink(line->slavePath.c_str(), path.c_str()) != 0) {
        *error = SystemError(("symlink " + path).c_str());
        return false;
    }
    line->link = path;
    return true;
}

void PtyClose(PtyLine *line)
{
    if (line->master >= 0)
        close(line->master);
    if (line->slave >= 0)
        close(line->slave);
    // The -1 makes a second close, or a later read or send, do nothing.
    line->master = line->slave = -1;
    line->unsent.clear();
}

size_t PtyUnread(const PtyLine *line)
{
    int count = 0;
    if (line->slave >= 0 && ioctl(line->slave, FIONREAD, &count) == 0 && count >= 0)
        return static_cast<size_t>(count);
    if (line->slave < 0 && line->master >= 0 && ioctl(line->master, TIOCOUTQ, &count) == 0 && count >= 0)
        return static_cast<size_t>(count);
    return 0;
}

size_t PtyReadHost(PtyLine *line, uint8_t *buffer, size_t capacity)
{
    if (line->master < 0)
        return 0;
    ssize_t got = read(line->master, buffer, capacity);
    // EAGAIN only means that nothing is waiting, and EINTR that a signal came; neither ends the
    // line.
    if (got < 0 && errno != EAGAIN && errno != EINTR)
        line->gone = true;
    // With VMIN 0 an idle tty reads 0 bytes too; only poll tells a hang-up.
    pollfd state = {line->master, POLLIN, 0};
    if (got == 0 && poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)))
        line->gone = true;
    return got > 0 ? static_cast<size_t>(got) : 0;
}

void PtySend(PtyLine *line, const uint8_t *data, size_t count)
{
    if (line->master < 0)
        return;
    std::vector<uint8_t> &unsent = line->unsent;
    if (!unsent.empty()) {
        // Older bytes go first to keep the order. From here data points into unsent itself, so
        // unsent must not change until the remainder has been copied out.
        unsent.insert(unsent.end(), data, data + count);
        data = unsent.data();
        count = unsent.size();
    }
    ssize_t written = count == 0 ? 0 : write(line->master, data, count);
    // A failed write counts as zero bytes taken, which keeps everything for the next call.
    size_t done = written > 0 ? static_cast<size_t>(written) : 0;
    if (done == count) {
        unsent.clear();
        return;
    }
    std::vector<uint8_t> rest(data + done, data + count);
    // With 1048600 bytes left over, the oldest 24 are dropped and 1048576 stay.
    if (rest.size() > kUnsentLimit)
        rest.erase(rest.begin(), rest.end() - static_cast<long>(kUnsentLimit));
    unsent.swap(rest);
}

uint64_t MonotonicUs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

void SleepUntilUs(uint64_t deadlineUs)
{
    timespec deadline;
    // A deadline of 2500000 splits into 2 s and 500000000 ns. Being absolute, it does not stretch
    // when a signal restarts the sleep, and one already past returns at once.
    deadline.tv_sec = time_t(deadlineUs / 1000000);
    deadline.tv_nsec = static_cast<long>(deadlineUs % 1000000) * 1000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        // a signal: the caller's loop looks at it after the deadline
    }
}

void TightenTimerSlack()
{
#if defined(__linux__)
    // The slack is in nanoseconds; 1 is the least, as 0 would restore the default.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}
