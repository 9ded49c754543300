// The test platform. It implements platform.h with a virtual clock per
// thread and serial devices whose far end is an in-process peer, so that
// the library's timing and its replies to a misbehaving target can be
// tested exactly and fast. It is not part of the shipped library: only the
// test target varnlink_simulated compiles it.
#include "platform_sim.h"
#include "platform_local_time.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bounds the table: once every slot is used, SimAddDevice returns without adding a device for a
// new path.
constexpr int kDeviceCount = 64;
// Handles count up from here and a closed one is not handed out again, so a stale handle does not
// match a device opened later.
constexpr PortHandle kFirstHandle = 3;
// Local time of a fresh thread's clock at 0: 2025-01-01 12:00:00.000.
constexpr int64_t kDefaultWallBaseUs = 1735732800LL * 1000000;

// One slot of the device table. SimAddDevice fills it, opening and closing toggle state.open, and
// removal frees it. A closed device keeps its slot and can be opened again under a new handle.
struct SimDevice {
    bool used;
    char path[kDevicePathSize];
    SimPeer peer;
    SimLineState state;
    int configureCount;
    uint32_t baudRate;  // what the driver reports after configuring
    // Reads and writes compare it with the calling thread's clock; UINT64_MAX keeps the device
    // present.
    uint64_t lostAtUs;  // from this virtual time on the device is gone
    PortHandle handle;  // valid while state.open
};

// Guards the table and gNextHandle. It is separate from gLock, which belongs to PlatformLock, so a
// thread holding that one can still look up a device.
std::mutex gDeviceLock;
std::mutex gLock;
SimDevice gDevices[kDeviceCount];
PortHandle gNextHandle = kFirstHandle;

// Virtual time moves only through sleeps and SimAdvanceUs, and only for the calling thread; other
// threads' clocks stay where they are.
thread_local uint64_t tNowUs = 0;
thread_local int64_t tWallBaseUs = kDefaultWallBaseUs;
thread_local uint64_t tWakeLatencyUs = 0;

// A device that is gone fails every call, as an unplugged adapter does.
bool Lost(const SimDevice *device)
{
    return tNowUs >= device->lostAtUs;
}

void SleepFor(uint64_t microseconds)
{
    // The latency comes on top of each sleep: with 50 set, a sleep of 1000 us moves the clock by
    // 1050.
    tNowUs += microseconds + tWakeLatencyUs;
}

// Takes no lock itself: callers already hold gDeviceLock, and std::mutex cannot be locked twice by
// one thread.
SimDevice *DeviceByPath(const char *path)
{
    if (path == nullptr)
        return nullptr;
    for (SimDevice &device : gDevices)
        if (device.used && std::strcmp(device.path, path) == 0)
            return &device;
    return nullptr;
}

// The device is used only by the thread that opened it; the lock guards
// the table itself.
SimDevice *DeviceByHandle(PortHandle port)
{
    std::lock_guard<std::mutex> hold(gDeviceLock);
    for (SimDevice &device : gDevices)
        if (device.used && device.state.open && device.handle == port)
            return &device;
    return nullptr;
}

// Drops what the peer has delivered by now, as a purge of the OS queue
// would; at most one buffer's worth, so that an endless peer cannot hold it.
void DrainDelivered(SimDevice *device)
{
    uint8_t scratch[4096];
    // The limit of 65540 is sixteen full scratch buffers of 4096 and 4 bytes more, so a peer that
    // fills every request is asked 17 times, the last time for 4 bytes.
    for (uint32_t drained = 0; device->peer.transmit != nullptr && drained < kPortReceiveBufferSize;) {
        uint32_t room = kPortReceiveBufferSize - drained;
        size_t got =
            device->peer.transmit(device->peer.context, tNowUs, scratch, room < sizeof scratch ? room : sizeof scratch);
        if (got == 0)
            break;
        drained += static_cast<uint32_t>(got);
    }
}

// Passes both levels whichever line was set, and does so even when the level did not change.
void NotifySignals(SimDevice *device)
{
    if (device->peer.signals != nullptr)
        device->peer.signals(device->peer.context, device->state.dtr, device->state.rts);
}

int64_t EpochSeconds(const LocalTime &t)
{
    std::tm fields = {};
    fields.tm_year = t.year - 1900;
    fields.tm_mon = t.month - 1;
    fields.tm_mday = t.day;
    fields.tm_hour = t.hour;
    fields.tm_min = t.minute;
    fields.tm_sec = t.second;
    // timegm takes the fields as UTC, the inverse of gmtime_r in PlatformLocalTime, so the host's
    // time zone does not affect the simulated local time.
    return static_cast<int64_t>(timegm(&fields));
}

size_t ScriptTransmit(void *context, uint64_t nowUs, uint8_t *out, size_t capacity)
{
    SimScript *script = static_cast<SimScript *>(context);
    size_t due = script->dataTaken;
    // Stops at the first segment not yet due, so bytes leave in the order they were queued. With
    // segments due at 100 and then 50, nothing goes out at 60 and both go out at 100.
    for (size_t i = 0; i < script->segmentCount && script->segments[i].dueUs <= nowUs; i++)
        due = script->segments[i].end;
    // A thread whose clock is behind may find less due than was already taken; the comparison
    // keeps the unsigned subtraction from wrapping.
    size_t count = due > script->dataTaken ? due - script->dataTaken : 0;
    if (count > capacity)
        count = capacity;
    std::memcpy(out, script->data + script->dataTaken, count);
    // What did not fit stays for the next call: 10 due bytes read with a capacity of 4 come as 4,
    // 4 and 2, then 0.
    script->dataTaken += count;
    return count;
}

void ScriptReceive(void *context, const uint8_t *data, size_t count, uint64_t sendTimeUs)
{
    SimScript *script = static_cast<SimScript *>(context);
    // Once the record is full, further bytes are dropped, but the call count and the send time are
    // still updated.
    size_t room = kSimScriptRecordSize - script->receivedCount;
    size_t kept = count < room ? count : room;
    std::memcpy(script->received + script->receivedCount, data, kept);
    script->receivedCount += kept;
    script->receiveCalls++;
    script->lastReceiveUs = sendTimeUs;
}

void ScriptSignals(void *context, bool, bool)
{
    static_cast<SimScript *>(context)->signalChanges++;
}

}  // namespace

// ---- control of the simulation ----

void SimAddDevice(const char *devicePath, SimPeer peer)
{
    if (devicePath == nullptr || std::strlen(devicePath) >= kDevicePathSize)
        return;
    std::lock_guard<std::mutex> hold(gDeviceLock);
    // A path already in the table gets its own slot back, reset to a closed device, so a handle
    // opened on it before no longer finds it.
    SimDevice *device = DeviceByPath(devicePath);
    for (int i = 0; device == nullptr && i < kDeviceCount; i++)
        if (!gDevices[i].used)
            device = &gDevices[i];
    if (device == nullptr)
        return;
    device->used = true;
    std::snprintf(device->path, sizeof device->path, "%s", devicePath);
    device->peer = peer;
    device->state = SimLineState{};
    device->configureCount = 0;
    device->baudRate = kLineBaudRate;
    device->lostAtUs = UINT64_MAX;
    device->handle = -1;
}

void SimRemoveDevice(const char *devicePath)
{
    std::lock_guard<std::mutex> hold(gDeviceLock);
    SimDevice *device = DeviceByPath(devicePath);
    if (device != nullptr) {
        device->used = false;
        // Clearing the state also closes the device: later calls on its handle find nothing, so
        // reads return 0 and writes fail.
        device->state = SimLineState{};
    }
}

void SimRemoveAllDevices()
{
    std::lock_guard<std::mutex> hold(gDeviceLock);
    for (SimDevice &device : gDevices) {
        device.used = false;
        device.state = SimLineState{};
    }
}

SimLineState SimDeviceState(const char *devicePath)
{
    std::lock_guard<std::mutex> hold(gDeviceLock);
    SimDevice *device = DeviceByPath(devicePath);
    return device != nullptr ? device->state : SimLineState{};
}

int SimDeviceConfigureCount(const char *devicePath)
{
    std::lock_guard<std::mutex> hold(gDeviceLock);
    SimDevice *device = DeviceByPath(devicePath);
    return device != nullptr ? device->configureCount : 0;
}

void SimSetDeviceBaudRate(const char *devicePath, uint32_t baudRate)
{
    std::lock_guard<std::mutex> hold(gDeviceLock);
    SimDevice *device = DeviceByPath(devicePath);
    if (device != nullptr)
        device->baudRate = baudRate;
}

void SimSetDeviceLostAtUs(const char *devicePath, uint64_t atUs)
{
    std::lock_guard<std::mutex> hold(gDeviceLock);
    SimDevice *device = DeviceByPath(devicePath);
    if (device != nullptr)
        device->lostAtUs = atUs;
}

void SimSetWakeLatencyUs(uint64_t microseconds)
{
    tWakeLatencyUs = microseconds;
}

uint64_t SimNowUs()
{
    return tNowUs;
}

void SimAdvanceUs(uint64_t microseconds)
{
    // Adds no wake latency, unlike a sleep, so a test can set an exact time.
    tNowUs += microseconds;
}

void SimSetLocalTime(const LocalTime &t)
{
    int64_t wallUs = EpochSeconds(t) * 1000000 + static_cast<int64_t>(t.millisecond) * 1000;
    // Stored relative to the thread's clock: setting 12:00:00 when tNowUs is 5000000 puts the base
    // at 11:59:55, and one virtual second later the local time reads 12:00:01.
    tWallBaseUs = wallUs - static_cast<int64_t>(tNowUs);
}

SimPeer SimScriptPeer(SimScript *script)
{
    // Wipes the script, so segments must be queued after this call. The peer keeps the pointer, so
    // the script must outlive the device's use of it.
    std::memset(script, 0, sizeof *script);
    return SimPeer{script, ScriptReceive, ScriptTransmit, ScriptSignals};
}

bool SimScriptSend(SimScript *script, uint64_t dueUs, const void *data, size_t count)
{
    // Subtracting on the right avoids an overflow of the sum, as dataCount never exceeds the data
    // size. A refused send leaves the script unchanged.
    if (script->segmentCount == kSimScriptSegments || count > kSimScriptDataSize - script->dataCount)
        return false;
    std::memcpy(script->data + script->dataCount, data, count);
    script->dataCount += count;
    // The end is cumulative: sends of 7 and then 3 bytes give segments ending at 7 and 10.
    script->segments[script->segmentCount++] = SimScriptSegment{dueUs, script->dataCount};
    return true;
}

// ---- platform.h ----

void PlatformInit() {}

PortHandle PlatformSerialOpen(const char *devicePath)
{
    std::lock_guard<std::mutex> hold(gDeviceLock);
    SimDevice *device = DeviceByPath(devicePath);
    if (device == nullptr || device->state.open)
        return -1;
    device->state.open = true;
    device->handle = gNextHandle++;
    return device->handle;
}

uint32_t PlatformSerialConfigure(PortHandle port)
{
    SimDevice *device = DeviceByHandle(port);
    if (device == nullptr)
        return 0;
    device->configureCount++;
    return device->baudRate;
}

void PlatformSerialPurgeAll(PortHandle port)
{
    SimDevice *device = DeviceByHandle(port);
    if (device == nullptr)
        return;
    // Written bytes reach the peer within the write itself, so only the receive direction has
    // anything to discard.
    DrainDelivered(device);
    device->state.purgeAllCount++;
}

void PlatformSerialPurgeReceive(PortHandle port)
{
    SimDevice *device = DeviceByHandle(port);
    if (device == nullptr)
        return;
    DrainDelivered(device);
    device->state.purgeReceiveCount++;
}

void PlatformSerialSetDtr(PortHandle port, bool on)
{
    SimDevice *device = DeviceByHandle(port);
    if (device == nullptr)
        return;
    device->state.dtr = on;
    NotifySignals(device);
}

void PlatformSerialSetRts(PortHandle port, bool on)
{
    SimDevice *device = DeviceByHandle(port);
    if (device == nullptr)
        return;
    device->state.rts = on;
    NotifySignals(device);
}

int32_t PlatformSerialReadSome(PortHandle port, uint8_t *buffer, uint32_t count)
{
    SimDevice *device = DeviceByHandle(port);
    // A lost device reports failure, whereas an unknown handle or a peer without a transmit
    // function looks like a silent line.
    if (device != nullptr && Lost(device))
        return -1;
    if (device == nullptr || device->peer.transmit == nullptr)
        return 0;
    return static_cast<int32_t>(device->peer.transmit(device->peer.context, tNowUs, buffer, count));
}

bool PlatformSerialWrite(PortHandle port, const uint8_t *data, uint32_t count)
{
    SimDevice *device = DeviceByHandle(port);
    if (device == nullptr || device->peer.receive == nullptr || Lost(device))
        return false;
    // The peer gets the whole buffer at once, and sending takes no virtual time.
    device->peer.receive(device->peer.context, data, count, tNowUs);
    return true;
}

void PlatformSerialClose(PortHandle port)
{
    std::lock_guard<std::mutex> hold(gDeviceLock);
    // Searches here rather than through DeviceByHandle, which would lock gDeviceLock a second
    // time.
    for (SimDevice &device : gDevices) {
        if (device.used && device.state.open && device.handle == port) {
            device.state.open = false;
            device.handle = -1;
        }
    }
}

void PlatformSleepMs(uint32_t milliseconds)
{
    SleepFor(static_cast<uint64_t>(milliseconds) * 1000);
}

uint64_t PlatformMonotonicUs()
{
    return tNowUs;
}

void PlatformSleepUntilUs(uint64_t deadlineUs)
{
    // A deadline already reached costs nothing, not even the wake latency.
    if (deadlineUs > tNowUs)
        SleepFor(deadlineUs - tNowUs);
}

void PlatformLock()
{
    gLock.lock();
}

void PlatformUnlock()
{
    gLock.unlock();
}

LocalTime PlatformLocalTime()
{
    int64_t wallUs = tWallBaseUs + static_cast<int64_t>(tNowUs);
    std::time_t seconds = static_cast<std::time_t>(wallUs / 1000000);
    std::tm fields = {};
    gmtime_r(&seconds, &fields);
    return LocalTimeFromFields(fields, static_cast<int>((wallUs / 1000) % 1000));
}
