// The PortTable: ten slots under the platform's lock.
#include "port_table.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform.h"

namespace {

struct PortSlot {
    char name[kPortNameSize];
    std::atomic<int32_t> stop;
    int32_t spare;      // external interface: set to 0 on take and release, read by nothing
    PortHandle handle;  // -1: free
};

// All zeros at load, and 0 is not the free mark: until PortTableReset has run, PortRegister finds
// no free slot.
PortSlot gPortTable[kPortSlotCount];

// Callers hold the table lock.
PortSlot *SlotOf(PortHandle port)
{
    // Free slots are marked with -1, so letting it through would match one of them.
    if (port == -1)
        return nullptr;
    for (PortSlot &slot : gPortTable)
        if (slot.handle == port)
            return &slot;
    return nullptr;
}

void SlotClear(PortSlot *slot)
{
    std::memset(slot->name, 0, sizeof slot->name);
    slot->stop.store(0);
    slot->spare = 0;
    slot->handle = -1;
}

}  // namespace

void PortTableReset()
{
    PlatformLock();
    for (PortSlot &slot : gPortTable)
        SlotClear(&slot);
    PlatformUnlock();
}

void PortRegister(PortHandle port, const char *name)
{
    PlatformLock();
    for (PortSlot &slot : gPortTable) {
        if (slot.handle == -1) {
            // The zeros written here terminate the name, since the loop copies at most 200
            // characters into its 201 bytes and no NUL of its own.
            SlotClear(&slot);
            for (size_t i = 0; i + 1 < kPortNameSize && name[i] != '\0'; i++)
                slot.name[i] = name[i];
            slot.handle = port;
            break;
        }
    }
    PlatformUnlock();
}

void PortUnregister(PortHandle port)
{
    PlatformLock();
    PortSlot *slot = SlotOf(port);
    if (slot != nullptr)
        SlotClear(slot);
    PlatformUnlock();
}

bool PortNameOf(PortHandle port, char (&name)[kPortNameSize])
{
    PlatformLock();
    PortSlot *slot = SlotOf(port);
    if (slot != nullptr)
        std::memcpy(name, slot->name, kPortNameSize);
    PlatformUnlock();
    // Compares the pointer without reading the slot, which the lock no longer guards. On false,
    // name is left untouched.
    return slot != nullptr;
}

bool PortStopRequested(PortHandle port)
{
    PlatformLock();
    PortSlot *slot = SlotOf(port);
    // The request is read, not consumed: later calls see it too, until PortUnregister or
    // PortTableReset clears the slot.
    bool stop = slot != nullptr && slot->stop.load() != 0;
    PlatformUnlock();
    return stop;
}

void PortRequestStop(PortHandle port)
{
    PlatformLock();
    PortSlot *slot = SlotOf(port);
    if (slot != nullptr)
        slot->stop.store(1);
    PlatformUnlock();
}
