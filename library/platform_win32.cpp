// Win32 platform layer: COM ports through the kernel's serial calls, the
// table lock as a critical section, local time and directories.
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "library_load.h"
#include "platform.h"
#include "platform_win32.h"

static_assert(sizeof(HANDLE) == sizeof(PortHandle), "a HANDLE travels as a PortHandle");

namespace {

constexpr DWORD kDriverQueueBytes = 2048;
// Ports that may be open at once; the PortTable has 10 slots, but a caller
// may open more ports than it registers.
constexpr int kReceiveSlotCount = 64;

// Received bytes moved out of the driver's queue, not yet read by the caller:
// data[begin, end). The driver's queue alone could never hold a whole reply.
struct ReceiveSlot {
    PortHandle port;  // -1: free
    uint8_t *data;
    uint32_t begin;
    uint32_t end;
};

CRITICAL_SECTION gTableLock;
CRITICAL_SECTION gReceiveLock;
ReceiveSlot gReceiveSlots[kReceiveSlotCount];

// Sleep follows the system tick, 15.6 ms unless raised: every 10 ms step
// would take 15.6 ms. The resolution is raised while any port is open.
constexpr UINT kTimerPeriodMs = 1;
CRITICAL_SECTION gTimerLock;
Win32TimerPeriodCounts gTimerPeriod;

HANDLE ToHandle(PortHandle port) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(port)); }

PortHandle ToPortHandle(HANDLE handle) { return static_cast<PortHandle>(reinterpret_cast<intptr_t>(handle)); }

void ReceiveSlotsInit()
{
    for (ReceiveSlot &slot : gReceiveSlots) {
        slot = ReceiveSlot{-1, nullptr, 0, 0};
    }
}

bool ReceiveSlotClaim(PortHandle port)
{
    uint8_t *data = new (std::nothrow) uint8_t[kPortReceiveBufferSize];
    if (data == nullptr) {
        return false;
    }
    EnterCriticalSection(&gReceiveLock);
    for (ReceiveSlot &slot : gReceiveSlots) {
        if (slot.port == -1) {
            slot = ReceiveSlot{port, data, 0, 0};
            data = nullptr;
            break;
        }
    }
    LeaveCriticalSection(&gReceiveLock);
    if (data == nullptr) {
        return true;
    }
    delete[] data;
    return false;
}

void ReceiveSlotRelease(PortHandle port)
{
    uint8_t *data = nullptr;
    EnterCriticalSection(&gReceiveLock);
    for (ReceiveSlot &slot : gReceiveSlots) {
        if (slot.port == port) {
            data = slot.data;
            slot = ReceiveSlot{-1, nullptr, 0, 0};
            break;
        }
    }
    LeaveCriticalSection(&gReceiveLock);
    delete[] data;
}

// Only the thread working on a port touches its slot's contents; the lock
// guards the claim, release and lookup of slots.
ReceiveSlot *ReceiveSlotOf(PortHandle port)
{
    ReceiveSlot *found = nullptr;
    EnterCriticalSection(&gReceiveLock);
    for (ReceiveSlot &slot : gReceiveSlots) {
        if (port != -1 && slot.port == port) {
            found = &slot;
            break;
        }
    }
    LeaveCriticalSection(&gReceiveLock);
    return found;
}

DWORD DriverWaiting(HANDLE handle)
{
    DWORD errors = 0;
    COMSTAT status = {};
    ClearCommError(handle, &errors, &status);
    return status.cbInQue;
}

// Moves what the driver holds into the slot. With all time-outs zero a
// ReadFile waits for every byte asked for, so it asks only for what
// ClearCommError reported waiting.
void ReceiveFill(PortHandle port, ReceiveSlot *slot)
{
    HANDLE handle = ToHandle(port);
    if (slot->begin == slot->end) {
        slot->begin = slot->end = 0;
    }
    for (;;) {
        if (slot->end == kPortReceiveBufferSize && slot->begin > 0) {
            std::memmove(slot->data, slot->data + slot->begin, slot->end - slot->begin);
            slot->end -= slot->begin;
            slot->begin = 0;
        }
        DWORD space = kPortReceiveBufferSize - slot->end;
        DWORD waiting = DriverWaiting(handle);
        if (space == 0 || waiting == 0) {
            return;
        }
        DWORD wanted = waiting < space ? waiting : space;
        DWORD got = 0;
        if (!ReadFile(handle, slot->data + slot->end, wanted, &got, nullptr) || got == 0) {
            return;
        }
        slot->end += got;
    }
}

// Raw bytes whatever the last program left in the port's state: no flow
// control either way, no NUL stripping, no error-character replacement, no
// abort on a line error. DTR and RTS are plain outputs, cleared after this.
void MakeRawLine(DCB *settings)
{
    settings->BaudRate = kLineBaudRate;
    settings->ByteSize = 8;
    settings->Parity = NOPARITY;
    settings->StopBits = ONESTOPBIT;
    settings->fBinary = TRUE;
    settings->fParity = FALSE;
    settings->fOutxCtsFlow = FALSE;
    settings->fOutxDsrFlow = FALSE;
    settings->fDtrControl = DTR_CONTROL_DISABLE;
    settings->fDsrSensitivity = FALSE;
    settings->fOutX = FALSE;
    settings->fInX = FALSE;
    settings->fErrorChar = FALSE;
    settings->fNull = FALSE;
    settings->fRtsControl = RTS_CONTROL_DISABLE;
    settings->fAbortOnError = FALSE;
}

void TimerPeriodHold()
{
    EnterCriticalSection(&gTimerLock);
    if (gTimerPeriod.openPorts++ == 0) {
        timeBeginPeriod(kTimerPeriodMs);
        gTimerPeriod.raises++;
    }
    LeaveCriticalSection(&gTimerLock);
}

void TimerPeriodRelease()
{
    EnterCriticalSection(&gTimerLock);
    if (gTimerPeriod.openPorts > 0 && --gTimerPeriod.openPorts == 0) {
        timeEndPeriod(kTimerPeriodMs);
        gTimerPeriod.restores++;
    }
    LeaveCriticalSection(&gTimerLock);
}

void ReceiveDiscard(PortHandle port)
{
    ReceiveSlot *slot = ReceiveSlotOf(port);
    if (slot != nullptr) {
        slot->begin = slot->end = 0;
    }
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&gTableLock);
        InitializeCriticalSection(&gReceiveLock);
        InitializeCriticalSection(&gTimerLock);
        ReceiveSlotsInit();
        LibraryAttach();
    }
    return TRUE;
}

bool PlatformDevicePath(const char *portName, char *path, size_t pathSize)
{
    if (portName == nullptr || path == nullptr || pathSize == 0) {
        return false;
    }
    int written = std::strlen(portName) == 4 ? std::snprintf(path, pathSize, "%s", portName)
                                             : std::snprintf(path, pathSize, "\\\\.\\%s", portName);
    return written >= 0 && static_cast<size_t>(written) < pathSize;
}

// Only a serial device is a port: a four-character name is also a plain
// file name, and frames written to a file by mistake would overwrite it.
PortHandle PlatformSerialOpen(const char *devicePath)
{
    if (devicePath == nullptr) {
        return -1;
    }
    HANDLE handle = CreateFileA(devicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    DCB probe = {};
    probe.DCBlength = sizeof(probe);
    PortHandle port = ToPortHandle(handle);
    if (!GetCommState(handle, &probe) || !ReceiveSlotClaim(port)) {
        CloseHandle(handle);
        return -1;
    }
    TimerPeriodHold();
    return port;
}

uint32_t PlatformSerialConfigure(PortHandle port)
{
    HANDLE handle = ToHandle(port);
    DCB settings = {};
    settings.DCBlength = sizeof(settings);
    // Only a state that was read is written back, with the line made raw.
    if (GetCommState(handle, &settings)) {
        MakeRawLine(&settings);
        SetCommState(handle, &settings);
    }
    COMMTIMEOUTS timeouts = {};
    SetCommTimeouts(handle, &timeouts);
    SetCommMask(handle, EV_RXCHAR | EV_ERR);
    SetupComm(handle, kDriverQueueBytes, kDriverQueueBytes);
    DCB actual = {};
    actual.DCBlength = sizeof(actual);
    return GetCommState(handle, &actual) ? actual.BaudRate : 0;
}

// Ports are only those this library opened: a stale or foreign handle value
// is left alone, so that no one else's device is purged, signalled or closed.
namespace {
bool IsOwnPort(PortHandle port) { return ReceiveSlotOf(port) != nullptr; }
}  // namespace

void PlatformSerialPurgeAll(PortHandle port)
{
    if (!IsOwnPort(port)) {
        return;
    }
    PurgeComm(ToHandle(port), PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    ReceiveDiscard(port);
}

void PlatformSerialPurgeReceive(PortHandle port)
{
    if (!IsOwnPort(port)) {
        return;
    }
    PurgeComm(ToHandle(port), PURGE_RXCLEAR);
    ReceiveDiscard(port);
}

// A pty under Wine has no modem lines and refuses these; that is harmless.
void PlatformSerialSetDtr(PortHandle port, bool on)
{
    if (IsOwnPort(port)) {
        EscapeCommFunction(ToHandle(port), on ? SETDTR : CLRDTR);
    }
}

void PlatformSerialSetRts(PortHandle port, bool on)
{
    if (IsOwnPort(port)) {
        EscapeCommFunction(ToHandle(port), on ? SETRTS : CLRRTS);
    }
}

uint32_t PlatformSerialWaiting(PortHandle port)
{
    ReceiveSlot *slot = ReceiveSlotOf(port);
    if (slot == nullptr) {
        return 0;
    }
    ReceiveFill(port, slot);
    return slot->end - slot->begin;
}

uint32_t PlatformSerialRead(PortHandle port, uint8_t *buffer, uint32_t count)
{
    ReceiveSlot *slot = ReceiveSlotOf(port);
    if (slot == nullptr || buffer == nullptr) {
        return 0;
    }
    if (slot->end - slot->begin < count) {
        ReceiveFill(port, slot);
    }
    uint32_t held = slot->end - slot->begin;
    uint32_t taken = count < held ? count : held;
    std::memcpy(buffer, slot->data + slot->begin, taken);
    slot->begin += taken;
    return taken;
}

void PlatformSerialWrite(PortHandle port, const uint8_t *data, uint32_t count)
{
    if (data == nullptr || !IsOwnPort(port)) {
        return;
    }
    HANDLE handle = ToHandle(port);
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, count, &written, nullptr) || written == 0 || written > count) {
            return;
        }
        data += written;
        count -= written;
    }
}

// The slot goes first: once closed, the handle value may be reused by an
// open on another thread.
void PlatformSerialClose(PortHandle port)
{
    if (!IsOwnPort(port)) {
        return;
    }
    ReceiveSlotRelease(port);
    CloseHandle(ToHandle(port));
    TimerPeriodRelease();
}

Win32TimerPeriodCounts Win32TimerPeriod()
{
    EnterCriticalSection(&gTimerLock);
    Win32TimerPeriodCounts counts = gTimerPeriod;
    LeaveCriticalSection(&gTimerLock);
    return counts;
}

void PlatformSleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

void PlatformLockTable() { EnterCriticalSection(&gTableLock); }

void PlatformUnlockTable() { LeaveCriticalSection(&gTableLock); }

LocalTime PlatformLocalTime()
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

bool PlatformCurrentDir(char *out, size_t size)
{
    if (out == nullptr || size == 0 || size > MAXDWORD) {
        return false;
    }
    DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(size), out);
    return length > 0 && length < size;
}

void PlatformMakeDir(const char *path) { CreateDirectoryA(path, nullptr); }
