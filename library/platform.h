// The library's only view of the operating system. One implementation is
// linked in: platform_posix.cpp, platform_win32.cpp, or platform_sim.cpp
// (virtual clock and in-process peers, for tests).
#pragma once

#include <cstddef>
#include <cstdint>

#include "VarnLink.h"

#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Device path buffer, terminating NUL included.
constexpr size_t kDevicePathSize = 60;

// Largest reply a port must be able to hold whole: a 65532-byte read reply
// with its 7-byte header and trailer byte, rounded up.
constexpr uint32_t kPortReceiveBufferSize = 65540;

// Device path for a port name. False when it does not fit in pathSize.
bool PlatformDevicePath(const char *portName, char *path, size_t pathSize);

// Opens a serial device exclusively: a second open of an open device fails.
// Returns -1 on failure.
PortHandle PlatformSerialOpen(const char *devicePath);
constexpr uint32_t kLineBaudRate = 1000000;
// 1000000 baud, 8N1, raw bytes, no time-outs, event mask, driver queues.
// Returns the baud rate the driver reports afterwards; 0 when it tells none.
uint32_t PlatformSerialConfigure(PortHandle port);
// Discards everything in both directions (done once at open).
void PlatformSerialPurgeAll(PortHandle port);
// Discards received bytes not yet read.
void PlatformSerialPurgeReceive(PortHandle port);
void PlatformSerialSetDtr(PortHandle port, bool on);
void PlatformSerialSetRts(PortHandle port, bool on);
// Count of received bytes waiting; not capped by the OS queue.
uint32_t PlatformSerialWaiting(PortHandle port);
// Reads at most count waiting bytes without blocking; returns the count read.
uint32_t PlatformSerialRead(PortHandle port, uint8_t *buffer, uint32_t count);
// Sends the whole buffer.
void PlatformSerialWrite(PortHandle port, const uint8_t *data, uint32_t count);
void PlatformSerialClose(PortHandle port);

void PlatformSleepMs(uint32_t milliseconds);

// The one process-wide lock, held by the PortTable around slot access.
void PlatformLockTable();
void PlatformUnlockTable();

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
