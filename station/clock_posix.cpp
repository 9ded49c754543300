// POSIX side of the station's clocks.
#include <ctime>

#include "clock.h"

int64_t StationMonotonicMs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

// The broken-down time of now, as localtime_r or gmtime_r gives it.
WallClock WallClockFrom(std::tm *(*breakDown)(const time_t *, std::tm *))
{
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm fields = {};
    breakDown(&now.tv_sec, &fields);
    return WallClock{fields.tm_year + 1900,
                     fields.tm_mon + 1,
                     fields.tm_mday,
                     fields.tm_hour,
                     fields.tm_min,
                     fields.tm_sec,
                     int(now.tv_nsec / 1000000),
                     int(fields.tm_gmtoff / 60)};
}

}  // namespace

WallClock StationWallClock()
{
    return WallClockFrom(localtime_r);
}

WallClock StationUtcClock()
{
    return WallClockFrom(gmtime_r);
}
