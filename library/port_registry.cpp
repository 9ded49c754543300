// The PortTable and the port control entry points.
#include "port_registry.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "log_sink.h"
#include "platform.h"

namespace {

struct PortSlot {
    char name[kPortNameSize];
    // Holds 0 or 1: BreakFunc raises it and only SlotClear lowers it, so a stop request lasts
    // until the port is unregistered or the table is reset.
    std::atomic<int32_t> stop;
    int32_t spare;
    PortHandle handle;  // -1: free
};

// Static storage starts as zeros, and a zero handle does not read as free. PortTableReset has to
// run before the first OpenUart, or Register finds no slot to take.
PortSlot gPortTable[kPortSlotCount];

// Callers hold the table lock.
PortSlot *SlotOf(PortHandle port)
{
    // Free slots hold -1 too, so without this check a look-up of -1 would return the first free
    // slot as if it were a registered port.
    if (port == -1)
        return nullptr;
    for (PortSlot &slot : gPortTable) {
        if (slot.handle == port)
            return &slot;
    }
    return nullptr;
}

void SlotClear(PortSlot *slot)
{
    std::memset(slot->name, 0, sizeof slot->name);
    slot->stop.store(0);
    slot->spare = 0;
    slot->handle = -1;
}

// Takes the first free slot; a full table leaves the port unregistered.
void Register(PortHandle port, const char *name)
{
    PlatformLockTable();
    for (PortSlot &slot : gPortTable) {
        if (slot.handle == -1) {
            // Has to come before the handle is stored, because SlotClear sets it to -1. Its zeros
            // also end the name: the loop copies at most 39 characters and leaves the 40th byte 0.
            SlotClear(&slot);
            for (size_t i = 0; i + 1 < kPortNameSize && name[i] != '\0'; i++)
                slot.name[i] = name[i];
            slot.handle = port;
            break;
        }
    }
    PlatformUnlockTable();
}

void Unregister(PortHandle port)
{
    PlatformLockTable();
    PortSlot *slot = SlotOf(port);
    if (slot != nullptr)
        SlotClear(slot);
    PlatformUnlockTable();
}

PortHandle OpenComPort(const char *devicePath)
{
    PortHandle port = PlatformSerialOpen(devicePath);
    if (port == -1) {
        LogPrint(-1, "uart %s open fail \n", devicePath);
        return -1;
    }
    LogPrint(-1, "uart %s open success \n", devicePath);
    // Some adapters clamp the rate (921600 for 1000000); the link would then
    // look like a silent target.
    const uint32_t baud = PlatformSerialConfigure(port);
    // A rate of 0 means none was reported, so there is nothing to compare. A different rate is
    // only logged; the open still succeeds.
    if (baud != 0 && baud != kLineBaudRate)
        LogPrint(-1, "uart %s runs at %u baud, not %u \n", devicePath, baud, kLineBaudRate);
    PlatformSerialPurgeAll(port);
    PlatformSerialSetDtr(port, false);
    PlatformSerialSetRts(port, false);
    return port;
}

// 0 clears the line, 1 sets it, anything else leaves it alone.
void ApplySignal(PortHandle port, int32_t request, void (*set)(PortHandle, bool))
{
    if (request == 0 || request == 1)
        set(port, request == 1);
}

}  // namespace

void PortTableReset()
{
    PlatformLockTable();
    for (PortSlot &slot : gPortTable)
        SlotClear(&slot);
    PlatformUnlockTable();
}

bool PortNameOf(PortHandle port, char (&name)[kPortNameSize])
{
    PlatformLockTable();
    PortSlot *slot = SlotOf(port);
    if (slot != nullptr)
        std::memcpy(name, slot->name, kPortNameSize);
    PlatformUnlockTable();
    // Only the pointer is tested here, since after the unlock the slot may already belong to
    // another port.
    return slot != nullptr;
}

bool PortStopRequested(PortHandle port)
{
    PlatformLockTable();
    PortSlot *slot = SlotOf(port);
    bool stop = slot != nullptr && slot->stop.load() != 0;
    PlatformUnlockTable();
    return stop;
}

int32_t OpenUart(const char *portName, PortHandle *handle)
{
    LogPrint(-1, "OpenUart enter %s!\n", portName != nullptr ? portName : "(null)");
    if (portName == nullptr || handle == nullptr) {
        LogPrint(-1, "input para error, null pointer!\n");
        return -1;
    }
    char devicePath[kDevicePathSize];
    // A name of 39 characters passes and one of 40 does not, which keeps the stored name whole:
    // Register would cut a longer one silently.
    if (std::strlen(portName) >= kPortNameSize || !PlatformDevicePath(portName, devicePath, sizeof devicePath)) {
        *handle = -1;
        LogPrint(-1, "input para error, name too long!\n");
        return -1;
    }
    PortHandle port = OpenComPort(devicePath);
    *handle = port;
    if (port == -1) {
        LogPrint(-1, "OpenUart fail %s!\n", portName);
        return -1;
    }
    // A full table does not fail the open: the caller still gets the handle, but BreakFunc then
    // has no slot to mark and PortStopRequested stays false for it.
    Register(port, portName);
    LogPrint(port, "OpenUart success %s!\n", portName);
    return 0;
}

// The slot is released before the port is closed, so that a port opened on
// another thread meanwhile, which may get the same handle, keeps its slot.
int32_t CloseUart(PortHandle handle)
{
    LogPrint(handle, "CloseUart enter!\n");
    if (handle == -1)
        return -1;
    Unregister(handle);
    PlatformSerialClose(handle);
    return 0;
}

int32_t SetUartSignal(PortHandle handle, int32_t dtr, int32_t rts)
{
    LogPrint(handle, "SetUartSignal enter!\n");
    if (handle == -1)
        return -1;
    // The two requests are independent: dtr 1 with rts 2 sets DTR and leaves RTS as it was.
    ApplySignal(handle, dtr, PlatformSerialSetDtr);
    ApplySignal(handle, rts, PlatformSerialSetRts);
    return 0;
}

void BreakFunc(PortHandle handle)
{
    LogPrint(handle, "BreakFunc enter!\n");
    PlatformLockTable();
    PortSlot *slot = SlotOf(handle);
    if (slot != nullptr)
        slot->stop.store(1);
    PlatformUnlockTable();
}
