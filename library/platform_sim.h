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
