// A port's serial line as the library uses it: the platform's OS calls with
// the port's receive buffer in front. Only ports this library opened are
// touched: a stale or foreign handle is left alone, so that no one else's
// device is purged, signalled, written or closed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VarnLink.h"
#include "port_name_rules.h"

// Opens a serial device exclusively; -1 on failure.
PortHandle SerialOpen(const char *devicePath);
// 1000000 baud, 8N1, raw bytes, no time-outs, event mask, driver queues.
// Returns the baud rate the driver reports afterwards; 0 when it tells none.
uint32_t SerialConfigure(PortHandle port);
// Discards everything in both directions (done once at open).
void SerialPurgeAll(PortHandle port);
// Discards received bytes not yet read.
void SerialPurgeReceive(PortHandle port);
void SerialSetDtr(PortHandle port, bool on);
void SerialSetRts(PortHandle port, bool on);
// Count of received bytes waiting; not capped by the OS queue.
uint32_t SerialWaiting(PortHandle port);
// Reads at most count waiting bytes without blocking; returns the count read.
uint32_t SerialRead(PortHandle port, uint8_t *buffer, uint32_t count);
// True once the OS reported the device lost (an unplugged adapter, a hung-up
// line); it stays so until the port is closed. A gone port is asked nothing
// more: writes and purges are skipped, and receives fail at once.
bool SerialGone(PortHandle port);
// Sleeps, unless the port is gone: nothing is worth waiting for on it.
void SerialPause(PortHandle port, uint32_t milliseconds);

// The poll steps of one receive, on a grid from its start: step k ends
// k * stepMs after the start on the monotonic clock, however late the
// wake-ups before it came, so their lateness does not add up.
struct PollGrid {
    uint64_t startUs;
    uint32_t stepMs;
    uint32_t stepsDone;
};
PollGrid PollGridStart(uint32_t stepMs);
// Sleeps until the end of the next step.
void PollGridWait(PollGrid *grid);
// Sends the whole buffer.
void SerialWrite(PortHandle port, const uint8_t *data, uint32_t count);
// Closes the port. A close that comes while an entry point runs on it on
// another thread does not wait: the port reads as gone to that call from
// then on, and its device is closed when the call returns.
void SerialClose(PortHandle port);
// Around every entry point that works on a port, so that a close from
// another thread meanwhile neither frees what the call uses nor lets the
// handle be reused under it. SerialCallEnd only after a SerialCallBegin that
// returned true: a handle not open here is not counted.
bool SerialCallBegin(PortHandle port);
void SerialCallEnd(PortHandle port);
