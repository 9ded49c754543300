// Win32 side of the station's clocks.
#include <windows.h>

#include "clock.h"

int64_t StationMonotonicMs()
{
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    // Dividing the frequency first gives ticks per millisecond and avoids a large product: at
    // 10,000,000 ticks a second, 25,000 ticks become 2 ms.
    return int64_t(now.QuadPart / (frequency.QuadPart / 1000));
}

WallClock StationWallClock()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    TIME_ZONE_INFORMATION zone;
    DWORD kind = GetTimeZoneInformation(&zone);
    // Windows defines UTC as local time plus bias, hence the sign change below: Bias -60 with
    // DaylightBias -60 gives +120 minutes.
    LONG bias = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : zone.StandardBias);
    return WallClock{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, int(-bias)};
}

WallClock StationUtcClock()
{
    SYSTEMTIME t;
    GetSystemTime(&t);
    return WallClock{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, 0};
}
