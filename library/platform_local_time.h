// A broken-down std::tm as the library's LocalTime, for the platform layers
// that read a clock into one: the POSIX layer the host's, the test platform
// its virtual clock.
#pragma once

#include <ctime>

#include "platform.h"

inline LocalTime LocalTimeFromFields(const std::tm &fields, int millisecond)
{
    return LocalTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                     fields.tm_min,         fields.tm_sec,     millisecond};
}
