// POSIX side of the worker's platform: its standard input and error.
#include <poll.h>
#include <unistd.h>

#include <ctime>

#include "worker_platform.h"

WatchEvent StationWatch(int32_t port, int timeoutMs, std::string *input)
{
    // No events asked on the port: poll reports a hang-up all the same.
    pollfd waits[2] = {{0, POLLIN, 0}, {port, 0, 0}};
    int count = port >= 0 ? 2 : 1;
    if (poll(waits, nfds_t(count), timeoutMs) <= 0)
        return WatchEvent::Nothing;
    if (count == 2 && (waits[1].revents & (POLLHUP | POLLERR)) != 0)
        return WatchEvent::LineLost;
    if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
        return WatchEvent::Nothing;
    char buffer[256];
    ssize_t got = read(0, buffer, sizeof buffer);
    if (got <= 0)
        return WatchEvent::ParentGone;
    input->append(buffer, size_t(got));
    return WatchEvent::Input;
}

void StationWriteReport(const std::string &text)
{
    ssize_t ignored = write(2, text.data(), text.size());
    (void)ignored;
}

void StationExitNow(int status)
{
    _exit(status);
}

void StationSleepMs(int ms)
{
    timespec step = {ms / 1000, long(ms % 1000) * 1000000L};
    nanosleep(&step, nullptr);
}
