// The port control entry points: OpenUart, CloseUart, SetUartSignal and
// BreakFunc.
#include <cstdint>
#include <cstring>

#include "VarnLink.h"
#include "log_sink.h"
#include "platform.h"
#include "port_table.h"
#include "serial_line.h"

namespace {

// External interface: callers and log readers rely on these bytes,
// the space before the newline included.
PortHandle OpenComPort(const char *devicePath)
{
    PortHandle port = SerialOpen(devicePath);
    if (port == -1) {
        LogPrint(-1, "uart %s open fail \n", devicePath);
        return -1;
    }
    LogPrint(-1, "uart %s open success \n", devicePath);
    // Some adapters clamp the rate (921600 for 1000000); the link would then
    // look like a silent target.
    const uint32_t baud = SerialConfigure(port);
    if (baud != 0 && baud != kLineBaudRate)
        LogPrint(-1, "uart %s runs at %u baud, not %u \n", devicePath, baud, kLineBaudRate);
    SerialPurgeAll(port);
    SerialSetDtr(port, false);
    SerialSetRts(port, false);
    return port;
}

// 0 clears the line, 1 sets it, anything else leaves it alone.
void ApplySignal(PortHandle port, int32_t request, void (*set)(PortHandle, bool))
{
    if (request == 0 || request == 1)
        set(port, request == 1);
}

}  // namespace

int32_t OpenUart(const char *portName, PortHandle *handle)
{
    LogPrint(-1, "OpenUart enter %s!\n", portName != nullptr ? portName : "(null)");
    if (portName == nullptr || handle == nullptr) {
        LogPrint(-1, "input para error, null pointer!\n");
        return VARN_PORT_FAILED;
    }
    char devicePath[kDevicePathSize];
    if (std::strlen(portName) >= kPortNameSize || !SerialDevicePath(portName, devicePath, sizeof devicePath)) {
        *handle = -1;
        LogPrint(-1, "input para error, name too long!\n");
        return VARN_PORT_FAILED;
    }
    PortHandle port = OpenComPort(devicePath);
    *handle = port;
    if (port == -1) {
        LogPrint(-1, "OpenUart fail %s!\n", portName);
        return VARN_PORT_FAILED;
    }
    PortRegister(port, portName);
    LogPrint(port, "OpenUart success %s!\n", portName);
    return VARN_OK;
}

// The slot is released before the port is closed, so that a port opened on
// another thread meanwhile, which may get the same handle, keeps its slot.
// A call running on the port meanwhile is not waited for: it finds the port
// gone, fails at once, and the device is closed when it returns.
int32_t CloseUart(PortHandle handle)
{
    LogPrint(handle, "CloseUart enter!\n");
    if (handle == -1)
        return VARN_PORT_FAILED;
    PortUnregister(handle);
    SerialClose(handle);
    return VARN_OK;
}

int32_t SetUartSignal(PortHandle handle, int32_t dtr, int32_t rts)
{
    LogPrint(handle, "SetUartSignal enter!\n");
    if (handle == -1)
        return VARN_PORT_FAILED;
    const bool counted = SerialCallBegin(handle);
    ApplySignal(handle, dtr, SerialSetDtr);
    ApplySignal(handle, rts, SerialSetRts);
    if (counted)
        SerialCallEnd(handle);
    return VARN_OK;
}

void BreakFunc(PortHandle handle)
{
    LogPrint(handle, "BreakFunc enter!\n");
    PortRequestStop(handle);
}
