// Control of the simulated platform, for tests. Each thread has its own
// virtual clock: a sleep advances it at once, and the local time derives
// from it. A simulated serial device is a path with an in-process peer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

// The target side of a simulated serial line. The peer paces its own wire
// time: it is told when the host handed bytes over and gives back, on each
// ask, every byte that has arrived at the host by nowUs.
struct SimPeer {
    void *context;
    // Host wrote count bytes at virtual time sendTimeUs.
    void (*receive)(void *context, const uint8_t *data, size_t count, uint64_t sendTimeUs);
    // Moves up to capacity bytes due by nowUs into out; returns the count.
    size_t (*transmit)(void *context, uint64_t nowUs, uint8_t *out, size_t capacity);
    // DTR/RTS changed; may be null.
    void (*signals)(void *context, bool dtr, bool rts);
};

// Makes devicePath openable; its peer is called on the opening thread.
void SimAddDevice(const char *devicePath, SimPeer peer);
void SimRemoveDevice(const char *devicePath);
void SimRemoveAllDevices();

struct SimLineState {
    bool open;
    bool dtr;
    bool rts;
    int purgeAllCount;
    int purgeReceiveCount;
};
SimLineState SimDeviceState(const char *devicePath);

// This thread's virtual clock, in microseconds since its start.
uint64_t SimNowUs();
void SimAdvanceUs(uint64_t microseconds);
// Sets this thread's clock so that the local time now reads t.
void SimSetLocalTime(const LocalTime &t);

// Times PlatformSerialConfigure ran on devicePath's port.
int SimDeviceConfigureCount(const char *devicePath);
// The rate the device's driver reports once configured (default 1000000);
// 0 reports none.
void SimSetDeviceBaudRate(const char *devicePath, uint32_t baudRate);
// From virtual time atUs on (as this thread's clock reads it), the device is
// gone: reads and writes fail, as on an unplugged adapter. UINT64_MAX (the
// default) never; 0 at once.
void SimSetDeviceLostAtUs(const char *devicePath, uint64_t atUs);
// Every sleep of this thread wakes this much late, as real sleeps do
// (default 0: exact).
void SimSetWakeLatencyUs(uint64_t microseconds);

// A peer scripted by a test: it records what the host wrote and hands back
// queued bytes, in queue order, once their arrival time has come.
constexpr size_t kSimScriptDataSize = 2 * kPortReceiveBufferSize;
constexpr size_t kSimScriptSegments = 64;
constexpr size_t kSimScriptRecordSize = 8192;
struct SimScriptSegment {
    uint64_t dueUs;
    size_t end;  // data[previous end, end) arrives at dueUs
};
struct SimScript {
    uint8_t data[kSimScriptDataSize];
    size_t dataCount;
    size_t dataTaken;
    SimScriptSegment segments[kSimScriptSegments];
    size_t segmentCount;
    // Host writes, concatenated (the first kSimScriptRecordSize bytes).
    uint8_t received[kSimScriptRecordSize];
    size_t receivedCount;
    int receiveCalls;
    uint64_t lastReceiveUs;
    int signalChanges;
};
// Empties script and returns a peer that plays it.
SimPeer SimScriptPeer(SimScript *script);
// Queues bytes that arrive at the host at dueUs. False when the script is full.
bool SimScriptSend(SimScript *script, uint64_t dueUs, const void *data, size_t count);
