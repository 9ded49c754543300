// The All job: identify, read, burn and check on up to ten ports at once,
// one thread per port.
#pragma once

#include <cstdint>

#include "VarnLink.h"

constexpr int kPortJobCount = 10;
// As long a name as the library takes (200 bytes, e.g. /dev/serial/by-id/...),
// terminating NUL included.
constexpr int kPortJobNameSize = 201;

struct PortJobRecord {
    char name[kPortJobNameSize];
    PortHandle handle;  // -1 unless the port is open
    // The command-line text when it does not fit in name, else null.
    const char *refusedName;
};

extern PortJobRecord gPortJobRecords[kPortJobCount];

// Starts a port thread for each of the first ten names, then waits for good.
[[noreturn]] void RunAllJob(int nameCount, char **names);

// The job on one port; returns 0 or the code of the first failed step.
int32_t RunPortJob(PortJobRecord *record);
