// Received bytes moved out of the OS queue of each open port and not yet
// read. The OS queue holds far less than a whole reply (a tty's line
// discipline about 4 KB, a COM driver's queue 2 KB), so the library keeps
// a buffer of its own per port. Only the thread working on a port uses
// its buffer; claims, releases and look-ups are safe from any thread.
// A release while an entry point runs on the port only marks the buffer
// closed: it reads as gone to the running call, and is freed when that
// call ends.
#pragma once

#include <cstdint>

#include "VarnLink.h"

// Reads up to count bytes the OS holds for port without waiting; returns the
// count read, 0 when none are waiting, negative when the device failed.
using OsReadFunction = int32_t (*)(PortHandle port, uint8_t *buffer, uint32_t count);

// A buffer for port; false when the memory is not there.
bool ReceiveBufferClaim(PortHandle port);
// Frees port's buffer and returns true, the OS handle then to be closed at
// once; with a call running on the port it marks the buffer closed and
// returns false, leaving both to the end of that call.
bool ReceiveBufferRelease(PortHandle port);
// An entry point starts on port: false when it holds no open buffer.
bool ReceiveBufferCallBegin(PortHandle port);
// The entry point on port returns; true when it was the last one running on
// a port released meanwhile, whose OS handle is then to be closed.
bool ReceiveBufferCallEnd(PortHandle port);
// True while port holds a buffer not yet released: the port was opened by
// this library and is open.
bool ReceiveBufferHeld(PortHandle port);
// Moves what the OS holds into port's buffer, as far as there is room, and
// returns the count of bytes held. A failed OS read marks the port gone.
uint32_t ReceiveBufferFill(PortHandle port, OsReadFunction osRead);
// Takes up to count held bytes into out, filling first when fewer are held.
uint32_t ReceiveBufferTake(PortHandle port, uint8_t *out, uint32_t count, OsReadFunction osRead);
// True once an OS read of port failed: the device is lost (unplugged, hung
// up), or once the port was released under a running call. The buffer asks
// the OS no more until the port is closed.
bool ReceiveBufferGone(PortHandle port);
// True the first time it is asked after port went gone, false ever after:
// the loss is reported once.
bool ReceiveBufferLossNews(PortHandle port);
// Drops every held byte.
void ReceiveBufferDiscard(PortHandle port);
