// The one way the library reports: a time-stamped console line, and for a
// registered port with file logging on, a line in the port's hourly log file.
#pragma once

#include "VarnLink.h"

#if defined(__MINGW32__)
#define VARN_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define VARN_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define VARN_PRINTF_FORMAT(f, a)
#endif

// port: a PortHandle, or -1 for no port.
void LogPrint(PortHandle port, const char *format, ...) VARN_PRINTF_FORMAT(2, 3);

// Fixes the log directory under the current directory and creates it.
void LogDirInit();
const char *LogDir();
