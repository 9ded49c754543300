// Win32 platform layer: COM ports through the kernel's serial calls, the
// lock as a critical section, local time and directories.
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <cstdint>

#include "platform.h"
#include "platform_win32.h"

static_assert(sizeof(HANDLE) == sizeof(PortHandle), "a HANDLE travels as a PortHandle");

namespace {

constexpr DWORD kDriverQueueBytes = 2048;
// Sleep follows the system tick, 15.6 ms unless raised: every 10 ms step
// would take 15.6 ms. The resolution is raised while any port is open.
constexpr UINT kTimerPeriodMs = 1;

CRITICAL_SECTION gLock;
CRITICAL_SECTION gTimerLock;
Win32TimerPeriodCounts gTimerPeriod;
LARGE_INTEGER gCounterFrequency;

HANDLE ToHandle(PortHandle port)
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(port));
}

PortHandle ToPortHandle(HANDLE handle)
{
    return static_cast<PortHandle>(reinterpret_cast<intptr_t>(handle));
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

}  // namespace

void PlatformInit()
{
    InitializeCriticalSection(&gLock);
    InitializeCriticalSection(&gTimerLock);
    QueryPerformanceFrequency(&gCounterFrequency);
}

// Only a serial device is a port: a four-character name is also a plain
// file name, and frames written to a file by mistake would overwrite it.
PortHandle PlatformSerialOpen(const char *devicePath)
{
    if (devicePath == nullptr)
        return -1;
    HANDLE handle = CreateFileA(devicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    DCB probe = {};
    probe.DCBlength = sizeof(probe);
    PortHandle port = ToPortHandle(handle);
    if (!GetCommState(handle, &probe)) {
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

void PlatformSerialPurgeAll(PortHandle port)
{
    PurgeComm(ToHandle(port), PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
}

void PlatformSerialPurgeReceive(PortHandle port)
{
    PurgeComm(ToHandle(port), PURGE_RXCLEAR);
}

// A pty under Wine has no modem lines and refuses these; that is harmless.
void PlatformSerialSetDtr(PortHandle port, bool on)
{
    EscapeCommFunction(ToHandle(port), on ? SETDTR : CLRDTR);
}

void PlatformSerialSetRts(PortHandle port, bool on)
{
    EscapeCommFunction(ToHandle(port), on ? SETRTS : CLRRTS);
}

// With all time-outs zero a ReadFile waits for every byte asked for, so it
// asks only for what ClearCommError reports waiting.
int32_t PlatformSerialReadSome(PortHandle port, uint8_t *buffer, uint32_t count)
{
    HANDLE handle = ToHandle(port);
    DWORD errors = 0;
    COMSTAT status = {};
    if (!ClearCommError(handle, &errors, &status))
        return -1;
    DWORD wanted = status.cbInQue < count ? status.cbInQue : count;
    if (wanted == 0)
        return 0;
    DWORD got = 0;
    if (!ReadFile(handle, buffer, wanted, &got, nullptr) || got > wanted)
        return -1;
    return static_cast<int32_t>(got);
}

bool PlatformSerialWrite(PortHandle port, const uint8_t *data, uint32_t count)
{
    HANDLE handle = ToHandle(port);
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, count, &written, nullptr) || written == 0 || written > count)
            return false;
        data += written;
        count -= written;
    }
    return true;
}

void PlatformSerialClose(PortHandle port)
{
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

void PlatformSleepMs(uint32_t milliseconds)
{
    Sleep(milliseconds);
}

uint64_t PlatformMonotonicUs()
{
    LARGE_INTEGER now = {};
    QueryPerformanceCounter(&now);
    const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
    const uint64_t perSecond = static_cast<uint64_t>(gCounterFrequency.QuadPart);
    if (perSecond == 0)
        return static_cast<uint64_t>(GetTickCount()) * 1000;
    return ticks / perSecond * 1000000 + ticks % perSecond * 1000000 / perSecond;
}

// Whole milliseconds, rounded up: a wake-up may come late (by up to a
// timer tick) but never before the deadline.
void PlatformSleepUntilUs(uint64_t deadlineUs)
{
    for (uint64_t now = PlatformMonotonicUs(); now < deadlineUs; now = PlatformMonotonicUs())
        Sleep(static_cast<DWORD>((deadlineUs - now + 999) / 1000));
}

void PlatformLock()
{
    EnterCriticalSection(&gLock);
}

void PlatformUnlock()
{
    LeaveCriticalSection(&gLock);
}

LocalTime PlatformLocalTime()
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

bool PlatformCurrentDir(char *out, size_t size)
{
    if (out == nullptr || size == 0 || size > MAXDWORD)
        return false;
    DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(size), out);
    return length > 0 && length < size;
}

void PlatformMakeDir(const char *path)
{
    CreateDirectoryA(path, nullptr);
}

// GetFileType tells a file on disk from a pipe or a character device (NUL,
// CON, a COM port); a directory does not open at all without
// FILE_FLAG_BACKUP_SEMANTICS.
bool PlatformOpenRegularFile(const char *path, PlatformFile *file, uint64_t *size)
{
    if (path == nullptr || file == nullptr || size == nullptr)
        return false;
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER length = {};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &length) || length.QuadPart < 0) {
        CloseHandle(handle);
        return false;
    }
    file->handle = reinterpret_cast<intptr_t>(handle);
    *size = static_cast<uint64_t>(length.QuadPart);
    return true;
}

bool PlatformReadFile(PlatformFile file, uint8_t *buffer, uint32_t count)
{
    HANDLE handle = reinterpret_cast<HANDLE>(file.handle);
    while (count > 0) {
        DWORD got = 0;
        if (!ReadFile(handle, buffer, count, &got, nullptr) || got == 0)
            return false;
        buffer += got;
        count -= got;
    }
    return true;
}

void PlatformCloseFile(PlatformFile file)
{
    CloseHandle(reinterpret_cast<HANDLE>(file.handle));
}
