// A port's serial line: the receive buffer over the platform's OS calls.
#include "serial_line.h"

#include <cstdio>
#include <cstring>

#include "log_sink.h"
#include "platform.h"
#include "receive_buffer.h"

namespace {

// Once for the port's life, right after the read that found the device lost.
void ReportLoss(PortHandle port)
{
    if (ReceiveBufferLossNews(port))
        LogPrint(port, "uart gone: device lost \n");
}

// Ours and still there: a gone device is asked nothing more.
bool Usable(PortHandle port)
{
    return ReceiveBufferHeld(port) && !ReceiveBufferGone(port);
}

}  // namespace

PortHandle SerialOpen(const char *devicePath)
{
    if (devicePath == nullptr)
        return -1;
    PortHandle port = PlatformSerialOpen(devicePath);
    if (port == -1)
        return -1;
    if (!ReceiveBufferClaim(port)) {
        PlatformSerialClose(port);
        return -1;
    }
    return port;
}

uint32_t SerialConfigure(PortHandle port)
{
    return ReceiveBufferHeld(port) ? PlatformSerialConfigure(port) : 0;
}

void SerialPurgeAll(PortHandle port)
{
    if (!Usable(port))
        return;
    PlatformSerialPurgeAll(port);
    ReceiveBufferDiscard(port);
}

void SerialPurgeReceive(PortHandle port)
{
    if (!Usable(port))
        return;
    PlatformSerialPurgeReceive(port);
    ReceiveBufferDiscard(port);
}

void SerialSetDtr(PortHandle port, bool on)
{
    if (ReceiveBufferHeld(port))
        PlatformSerialSetDtr(port, on);
}

void SerialSetRts(PortHandle port, bool on)
{
    if (ReceiveBufferHeld(port))
        PlatformSerialSetRts(port, on);
}

uint32_t SerialWaiting(PortHandle port)
{
    const uint32_t held = ReceiveBufferFill(port, PlatformSerialReadSome);
    ReportLoss(port);
    return held;
}

uint32_t SerialRead(PortHandle port, uint8_t *buffer, uint32_t count)
{
    const uint32_t taken = ReceiveBufferTake(port, buffer, count, PlatformSerialReadSome);
    ReportLoss(port);
    return taken;
}

bool SerialGone(PortHandle port)
{
    return ReceiveBufferGone(port);
}

void SerialPause(PortHandle port, uint32_t milliseconds)
{
    if (!ReceiveBufferGone(port))
        PlatformSleepMs(milliseconds);
}

PollGrid PollGridStart(uint32_t stepMs)
{
    return PollGrid{PlatformMonotonicUs(), stepMs, 0};
}

void PollGridWait(PollGrid *grid)
{
    grid->stepsDone++;
    PlatformSleepUntilUs(grid->startUs + static_cast<uint64_t>(grid->stepsDone) * grid->stepMs * 1000);
}

void SerialWrite(PortHandle port, const uint8_t *data, uint32_t count)
{
    if (data != nullptr && count > 0 && Usable(port))
        PlatformSerialWrite(port, data, count);
}

// The buffer goes first: once closed, the handle may be reused by an open on
// another thread.
void SerialClose(PortHandle port)
{
    if (ReceiveBufferRelease(port))
        PlatformSerialClose(port);
}

bool SerialCallBegin(PortHandle port)
{
    return ReceiveBufferCallBegin(port);
}

void SerialCallEnd(PortHandle port)
{
    if (ReceiveBufferCallEnd(port))
        PlatformSerialClose(port);
}
