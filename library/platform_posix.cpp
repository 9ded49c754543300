// POSIX platform layer: tty devices through termios, the lock as a mutex,
// local time and directories.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/serial.h>
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <ctime>
#include <mutex>

#include "platform.h"
#include "platform_local_time.h"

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

#if defined(__linux__)
// The kernel's termios2, which carries the rate the driver actually set;
// glibc's headers do not declare it beside struct termios.
struct KernelTermios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
constexpr unsigned long kGetTermios2 = _IOR('T', 0x2A, KernelTermios2);

// USB adapters hold short replies back for their latency timer (16 ms on
// FTDI) unless told otherwise. Best effort: ptys and some drivers refuse it.
void SetLowLatency(int fd)
{
    serial_struct serial = {};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return;
    serial.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
}

uint32_t DriverBaudRate(int fd)
{
    KernelTermios2 settings = {};
    if (ioctl(fd, kGetTermios2, &settings) != 0)
        return 0;
    return settings.c_ospeed;
}
#else
void SetLowLatency(int) {}

uint32_t DriverBaudRate(int fd)
{
    termios settings = {};
    if (tcgetattr(fd, &settings) != 0)
        return 0;
    return cfgetospeed(&settings) == B1000000 ? kLineBaudRate : 0;
}
#endif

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

uint32_t PlatformSerialConfigure(PortHandle port)
{
    termios settings = {};
    if (tcgetattr(port, &settings) != 0)
        return 0;
    cfmakeraw(&settings);
    cfsetspeed(&settings, B1000000);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    tcsetattr(port, TCSANOW, &settings);
    SetLowLatency(port);
    return DriverBaudRate(port);
}

void PlatformSerialPurgeAll(PortHandle port)
{
    tcflush(port, TCIOFLUSH);
}

void PlatformSerialPurgeReceive(PortHandle port)
{
    tcflush(port, TCIFLUSH);
}

void PlatformSerialSetDtr(PortHandle port, bool on)
{
    ModemLine(port, TIOCM_DTR, on);
}

void PlatformSerialSetRts(PortHandle port, bool on)
{
    ModemLine(port, TIOCM_RTS, on);
}

namespace {

// A tty with nothing waiting reads 0 bytes, and so does one that was hung
// up (an unplugged adapter, a pty whose master closed): poll tells them
// apart.
bool HungUp(int fd)
{
    pollfd ask = {fd, POLLIN, 0};
    return poll(&ask, 1, 0) == 1 && (ask.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

// The descriptor is non-blocking, so a read takes only what the tty holds.
int32_t PlatformSerialReadSome(PortHandle port, uint8_t *buffer, uint32_t count)
{
    ssize_t got = read(port, buffer, count);
    if (got > 0)
        return static_cast<int32_t>(got);
    if (got == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return HungUp(port) ? -1 : 0;
    return -1;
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

uint64_t PlatformMonotonicUs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// The thread's timer slack (50 us unless set) would make every poll wake
// that much late; it is tightened for the sleep and given back after, so the
// caller's thread keeps its own setting.
void PlatformSleepUntilUs(uint64_t deadlineUs)
{
    const timespec deadline = {static_cast<time_t>(deadlineUs / 1000000),
                               static_cast<long>(deadlineUs % 1000000) * 1000L};
#if defined(__linux__)
    const int slackNs = prctl(PR_GET_TIMERSLACK);
    prctl(PR_SET_TIMERSLACK, 1UL);
#endif
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
#if defined(__linux__)
    if (slackNs > 0)
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slackNs));
#endif
}

void PlatformLock()
{
    gLock.lock();
}

void PlatformUnlock()
{
    gLock.unlock();
}

LocalTime PlatformLocalTime()
{
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm fields = {};
    localtime_r(&now.tv_sec, &fields);
    return LocalTimeFromFields(fields, static_cast<int>(now.tv_nsec / 1000000));
}
