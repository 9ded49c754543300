// POSIX side of the station's clocks.
#include <ctime>

#include "clock.h"

int64_t PlatformMonotonicMs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

WallClock PlatformWallClock()
{
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm fields = {};
    localtime_r(&now.tv_sec, &fields);
    return WallClock{fields.tm_year + 1900,
                     fields.tm_mon + 1,
                     fields.tm_mday,
                     fields.tm_hour,
                     fields.tm_min,
                     fields.tm_sec,
                     int(now.tv_nsec / 1000000),
                     int(fields.tm_gmtoff / 60)};
}

WallClock PlatformUtcClock()
{
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm fields = {};
    gmtime_r(&now.tv_sec, &fields);
    return WallClock{fields.tm_year + 1900,
                     fields.tm_mon + 1,
                     fields.tm_mday,
                     fields.tm_hour,
                     fields.tm_min,
                     fields.tm_sec,
                     int(now.tv_nsec / 1000000),
                     0};
}
