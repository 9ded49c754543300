// The station's clocks. One implementation is linked in: clock_posix.cpp
// or clock_win32.cpp.
#pragma once

#include <cstdint>

int64_t StationMonotonicMs();

struct WallClock {
    int year, month, day, hour, minute, second, millisecond;
    int utcOffsetMinutes;
};
// Local time, with its offset from UTC.
WallClock StationWallClock();
// The same moment in UTC (utcOffsetMinutes 0).
WallClock StationUtcClock();
