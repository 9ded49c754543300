// A port's serial line: the receive buffer over the platform's OS calls.
#include "serial_line.h"

#include <cstdio>
#include <cstring>

#include "platform.h"
#include "receive_buffer.h"

// A name with a directory in it is a path already; the rest are devices
// under /dev. On Windows a four-character name (COM1) is opened as it is,
// longer ones (COM10) need the device namespace, unless they name it
// already (\\.\COM10).
bool SerialDevicePath(const char *portName, char *path, size_t pathSize)
{
    if (portName == nullptr || path == nullptr || pathSize == 0)
        return false;
#if defined(_WIN32)
    const bool asItIs = std::strlen(portName) == 4 || std::strncmp(portName, "\\\\.\\", 4) == 0;
    int written = asItIs ? std::snprintf(path, pathSize, "%s", portName)
                         : std::snprintf(path, pathSize, "\\\\.\\%s", portName);
#else
    int written = std::strchr(portName, '/') != nullptr ? std::snprintf(path, pathSize, "%s", portName)
                                                        : std::snprintf(path, pathSize, "/dev/%s", portName);
#endif
    return written >= 0 && static_cast<size_t>(written) < pathSize;
}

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
    if (!ReceiveBufferHeld(port))
        return;
    PlatformSerialPurgeAll(port);
    ReceiveBufferDiscard(port);
}

void SerialPurgeReceive(PortHandle port)
{
    if (!ReceiveBufferHeld(port))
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
    return ReceiveBufferFill(port, PlatformSerialReadSome);
}

uint32_t SerialRead(PortHandle port, uint8_t *buffer, uint32_t count)
{
    return ReceiveBufferTake(port, buffer, count, PlatformSerialReadSome);
}

void SerialWrite(PortHandle port, const uint8_t *data, uint32_t count)
{
    if (data != nullptr && count > 0 && ReceiveBufferHeld(port))
        PlatformSerialWrite(port, data, count);
}

// The buffer goes first: once closed, the handle may be reused by an open on
// another thread.
void SerialClose(PortHandle port)
{
    if (!ReceiveBufferHeld(port))
        return;
    ReceiveBufferRelease(port);
    PlatformSerialClose(port);
}
