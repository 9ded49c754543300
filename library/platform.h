// The library's only view of the operating system. One implementation is
// linked in: platform_posix.cpp, platform_win32.cpp, or the test platform
// platform_sim.cpp (virtual clock and in-process peers). On POSIX both take
// host files and directories from platform_posix_files.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VarnLink.h"

#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Device path buffer, terminating NUL included: a 200-byte port name with
// "/dev/" or "\\.\" in front.
constexpr size_t kDevicePathSize = 208;

// The one line rate of every port.
constexpr uint32_t kLineBaudRate = 1000000;

// Largest reply a port must be able to hold whole: a 65532-byte read reply
// with its 7-byte header and trailer byte, rounded up.
constexpr uint32_t kPortReceiveBufferSize = 65540;

// Load-time set-up of the platform itself (its locks); runs once, before
// anything else of the library.
void PlatformInit();

// OS calls on a serial device. The library calls them only for ports it
// opened and has not closed.

// Opens a serial device exclusively: a second open of an open device fails.
// Returns -1 on failure.
PortHandle PlatformSerialOpen(const char *devicePath);
// 1000000 baud, 8N1, raw bytes, no time-outs, event mask, driver queues.
// Returns the baud rate the driver reports afterwards; 0 when it tells none.
uint32_t PlatformSerialConfigure(PortHandle port);
// Discards what the OS holds in both directions.
void PlatformSerialPurgeAll(PortHandle port);
// Discards the received bytes the OS holds.
void PlatformSerialPurgeReceive(PortHandle port);
void PlatformSerialSetDtr(PortHandle port, bool on);
void PlatformSerialSetRts(PortHandle port, bool on);
// Reads up to count received bytes the OS holds, without waiting for more.
// Returns the count read, 0 when none are waiting, negative when the device
// failed.
int32_t PlatformSerialReadSome(PortHandle port, uint8_t *buffer, uint32_t count);
// Sends the whole buffer; false when the device failed or the line stalled.
bool PlatformSerialWrite(PortHandle port, const uint8_t *data, uint32_t count);
void PlatformSerialClose(PortHandle port);

void PlatformSleepMs(uint32_t milliseconds);
// A monotonic clock in microseconds, and a sleep until it reads at least
// deadlineUs (none when that has passed).
uint64_t PlatformMonotonicUs();
void PlatformSleepUntilUs(uint64_t deadlineUs);

// The one process-wide lock, held briefly around look-ups in the port table
// and the receive buffers; never held across another call into the library.
void PlatformLock();
void PlatformUnlock();

struct LocalTime {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
    int millisecond;
};
LocalTime PlatformLocalTime();

// Current directory into out; false when it does not fit.
bool PlatformCurrentDir(char *out, size_t size);
// Creates a directory; failure (e.g. it exists) is not reported.
void PlatformMakeDir(const char *path);

// A file opened by PlatformOpenRegularFile.
struct PlatformFile {
    intptr_t handle;
};
// Opens path for reading when it is a regular file. Anything else (a FIFO, a
// directory, a device) is refused without waiting on it. *size gets the
// file's length.
bool PlatformOpenRegularFile(const char *path, PlatformFile *file, uint64_t *size);
// Reads exactly count bytes on from the last read; false when the file gives
// fewer.
bool PlatformReadFile(PlatformFile file, uint8_t *buffer, uint32_t count);
void PlatformCloseFile(PlatformFile file);
