// POSIX platform layer: tty devices through termios, the lock as a mutex,
// local time and directories.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "platform.h"

namespace {

// A write gives up when the line has taken no byte for this long.
constexpr int64_t kWriteStallMs = 1000;

std::mutex gLock;

void ModemLine(PortHandle port, int line, bool on)
{
    // A pseudo-terminal has no modem lines and refuses this; that is harmless.
    ioctl(port, on ? TIOCMBIS : TIOCMBIC, &line);
}

int64_t MonotonicMs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until fd may take more bytes; false once nothing has been taken
// since lastProgressMs for too long.
bool WaitWritable(int fd, int64_t lastProgressMs)
{
    int64_t left = lastProgressMs + kWriteStallMs - MonotonicMs();
    if (left <= 0)
        return false;
    pollfd ask = {fd, POLLOUT, 0};
    poll(&ask, 1, static_cast<int>(left));
    return true;
}

// A process started without standard streams gets the lowest free numbers
// from its opens; a port held on descriptor 1 would take every console line.
// Moves fd to 3 or above, close-on-exec; -1 if it cannot be moved.
int AboveStandardStreams(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

}  // namespace

void PlatformInit() {}

// Only a terminal device is a port: frames written to a file by mistake
// would overwrite it. flock keeps out a second opener even when it is root,
// whom TIOCEXCL lets in.
PortHandle PlatformSerialOpen(const char *devicePath)
{
    if (devicePath == nullptr)
        return -1;
    int fd = AboveStandardStreams(open(devicePath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd < 0)
        return -1;
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    ioctl(fd, TIOCEXCL);
    return fd;
}

void PlatformSerialConfigure(PortHandle port)
{
    termios settings = {};
    if (tcgetattr(port, &settings) != 0)
        return;
    cfmakeraw(&settings);
    cfsetspeed(&settings, B1000000);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    tcsetattr(port, TCSANOW, &settings);
}

void PlatformSerialPurgeAll(PortHandle port) { tcflush(port, TCIOFLUSH); }

void PlatformSerialPurgeReceive(PortHandle port) { tcflush(port, TCIFLUSH); }

void PlatformSerialSetDtr(PortHandle port, bool on) { ModemLine(port, TIOCM_DTR, on); }

void PlatformSerialSetRts(PortHandle port, bool on) { ModemLine(port, TIOCM_RTS, on); }

// The descriptor is non-blocking, so a read takes only what the tty holds.
int32_t PlatformSerialReadSome(PortHandle port, uint8_t *buffer, uint32_t count)
{
    ssize_t got = read(port, buffer, count);
    if (got >= 0)
        return static_cast<int32_t>(got);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

bool PlatformSerialWrite(PortHandle port, const uint8_t *data, uint32_t count)
{
    int64_t lastProgressMs = MonotonicMs();
    while (count > 0) {
        ssize_t written = write(port, data, count);
        if (written > 0) {
            data += written;
            count -= static_cast<uint32_t>(written);
            lastProgressMs = MonotonicMs();
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            if (!WaitWritable(port, lastProgressMs))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Exclusive mode is cleared, or a pty's slave could not be opened again
// while its master lives.
void PlatformSerialClose(PortHandle port)
{
    ioctl(port, TIOCNXCL);
    close(port);
}

void PlatformSleepMs(uint32_t milliseconds)
{
    timespec wait = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

void PlatformLock() { gLock.lock(); }

void PlatformUnlock() { gLock.unlock(); }

LocalTime PlatformLocalTime()
{
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm fields = {};
    localtime_r(&now.tv_sec, &fields);
    return LocalTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                     fields.tm_sec, static_cast<int>(now.tv_nsec / 1000000)};
}

bool PlatformCurrentDir(char *out, size_t size)
{
    return out != nullptr && size > 0 && getcwd(out, size) != nullptr;
}

void PlatformMakeDir(const char *path) { mkdir(path, 0777); }

bool PlatformOpenRegularFile(const char *path, PlatformFile *file, uint64_t *size)
{
    if (path == nullptr || file == nullptr || size == nullptr)
        return false;
    // Non-blocking, so that a FIFO with no writer does not hold the open.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info = {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return false;
    }
    file->handle = fd;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool PlatformReadFile(PlatformFile file, uint8_t *buffer, uint32_t count)
{
    while (count > 0) {
        const ssize_t got = read(static_cast<int>(file.handle), buffer, count);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer += got;
        count -= static_cast<uint32_t>(got);
    }
    return true;
}

void PlatformCloseFile(PlatformFile file)
{
    close(static_cast<int>(file.handle));
}
