// POSIX platform layer: tty devices through termios, the table lock as a
// mutex, local time and directories.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/serial.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "library_load.h"
#include "platform.h"

namespace {

// Ports that may be open at once; a caller may open more ports than the
// PortTable registers.
constexpr int kReceiveSlotCount = 64;
// A write gives up when the line has taken no byte for this long.
constexpr int64_t kWriteStallMs = 1000;

// Received bytes moved out of the tty's queue, not yet read: data[begin, end).
// The line discipline holds only about 4 KB, far less than a whole reply.
struct ReceiveSlot {
    bool used;
    PortHandle port;
    uint8_t *data;
    uint32_t begin;
    uint32_t end;
};

std::mutex gTableLock;
std::mutex gReceiveLock;
ReceiveSlot gReceiveSlots[kReceiveSlotCount];

__attribute__((constructor)) void LibraryLoad() { LibraryAttach(); }

bool ReceiveSlotClaim(PortHandle port)
{
    uint8_t *data = new (std::nothrow) uint8_t[kPortReceiveBufferSize];
    if (data == nullptr)
        return false;
    std::lock_guard<std::mutex> hold(gReceiveLock);
    for (ReceiveSlot &slot : gReceiveSlots) {
        if (!slot.used) {
            slot = ReceiveSlot{true, port, data, 0, 0};
            return true;
        }
    }
    delete[] data;
    return false;
}

void ReceiveSlotRelease(PortHandle port)
{
    uint8_t *data = nullptr;
    {
        std::lock_guard<std::mutex> hold(gReceiveLock);
        for (ReceiveSlot &slot : gReceiveSlots) {
            if (slot.used && slot.port == port) {
                data = slot.data;
                slot = ReceiveSlot{false, -1, nullptr, 0, 0};
                break;
            }
        }
    }
    delete[] data;
}

// Only the thread working on a port touches its slot's contents; the lock
// guards the claim, release and lookup of slots.
ReceiveSlot *ReceiveSlotOf(PortHandle port)
{
    std::lock_guard<std::mutex> hold(gReceiveLock);
    for (ReceiveSlot &slot : gReceiveSlots) {
        if (slot.used && slot.port == port)
            return &slot;
    }
    return nullptr;
}

uint32_t OsWaiting(int fd)
{
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0)
        return 0;
    return static_cast<uint32_t>(waiting);
}

// Moves what the tty holds into the slot, as far as there is room.
void ReceiveFill(PortHandle port, ReceiveSlot *slot)
{
    if (slot->begin == slot->end)
        slot->begin = slot->end = 0;
    if (slot->begin > 0 && slot->end == kPortReceiveBufferSize) {
        std::memmove(slot->data, slot->data + slot->begin, slot->end - slot->begin);
        slot->end -= slot->begin;
        slot->begin = 0;
    }
    for (;;) {
        uint32_t space = kPortReceiveBufferSize - slot->end;
        uint32_t waiting = OsWaiting(port);
        if (space == 0 || waiting == 0)
            return;
        ssize_t got = read(port, slot->data + slot->end, waiting < space ? waiting : space);
        if (got <= 0)
            return;
        slot->end += static_cast<uint32_t>(got);
    }
}

void ReceiveDiscard(PortHandle port)
{
    ReceiveSlot *slot = ReceiveSlotOf(port);
    if (slot != nullptr)
        slot->begin = slot->end = 0;
}

void ModemLine(PortHandle port, int line, bool on)
{
    if (ReceiveSlotOf(port) == nullptr)
        return;  // not a port of ours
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

bool PlatformDevicePath(const char *portName, char *path, size_t pathSize)
{
    if (portName == nullptr || path == nullptr || pathSize == 0)
        return false;
    int written = std::strchr(portName, '/') != nullptr ? std::snprintf(path, pathSize, "%s", portName)
                                                        : std::snprintf(path, pathSize, "/dev/%s", portName);
    return written >= 0 && static_cast<size_t>(written) < pathSize;
}

// Only a terminal device is a port: frames written to a file by mistake
// would overwrite it. flock keeps out a second opener even when it is root,
// whom TIOCEXCL lets in.
PortHandle PlatformSerialOpen(const char *devicePath)
{
    if (devicePath == nullptr)
        return -1;
    int fd = open(devicePath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || !ReceiveSlotClaim(fd)) {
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

// A descriptor the library did not open is not flushed: it may be the
// caller's own terminal, or a stale handle's number reused by the process.
void PlatformSerialPurgeAll(PortHandle port)
{
    if (ReceiveSlotOf(port) == nullptr)
        return;
    tcflush(port, TCIOFLUSH);
    ReceiveDiscard(port);
}

void PlatformSerialPurgeReceive(PortHandle port)
{
    if (ReceiveSlotOf(port) == nullptr)
        return;
    tcflush(port, TCIFLUSH);
    ReceiveDiscard(port);
}

void PlatformSerialSetDtr(PortHandle port, bool on) { ModemLine(port, TIOCM_DTR, on); }

void PlatformSerialSetRts(PortHandle port, bool on) { ModemLine(port, TIOCM_RTS, on); }

uint32_t PlatformSerialWaiting(PortHandle port)
{
    ReceiveSlot *slot = ReceiveSlotOf(port);
    if (slot == nullptr)
        return 0;
    ReceiveFill(port, slot);
    return slot->end - slot->begin;
}

uint32_t PlatformSerialRead(PortHandle port, uint8_t *buffer, uint32_t count)
{
    ReceiveSlot *slot = ReceiveSlotOf(port);
    if (slot == nullptr || buffer == nullptr)
        return 0;
    if (slot->end - slot->begin < count)
        ReceiveFill(port, slot);
    uint32_t held = slot->end - slot->begin;
    uint32_t taken = count < held ? count : held;
    std::memcpy(buffer, slot->data + slot->begin, taken);
    slot->begin += taken;
    return taken;
}

void PlatformSerialWrite(PortHandle port, const uint8_t *data, uint32_t count)
{
    if (data == nullptr || ReceiveSlotOf(port) == nullptr)
        return;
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
                return;
        } else {
            return;
        }
    }
}

// The slot goes first: once closed, the descriptor may be reused by an open
// on another thread. Exclusive mode is cleared, or a pty's slave could not
// be opened again while its master lives.
void PlatformSerialClose(PortHandle port)
{
    if (ReceiveSlotOf(port) == nullptr)
        return;
    ReceiveSlotRelease(port);
    ioctl(port, TIOCNXCL);
    close(port);
}

void PlatformSleepMs(uint32_t milliseconds)
{
    timespec wait = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

void PlatformLockTable() { gTableLock.lock(); }

void PlatformUnlockTable() { gTableLock.unlock(); }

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
