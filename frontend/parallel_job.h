// The All job: identify, read, burn and check on up to ten ports at once,
// one thread per port.
#pragma once

#include <cstdint>

#include "VarnLink.h"

constexpr int kWorkerCount = 10;
// As long a name as the library takes (200 bytes, e.g. /dev/serial/by-id/...),
// terminating NUL included.
constexpr int kWorkerNameSize = 201;

struct WorkerRecord {
    char name[kWorkerNameSize];
    PortHandle handle;  // -1 unless the port is open
    // The command-line text when it does not fit in name, else null.
    const char *refusedName;
};

extern WorkerRecord gWorkerRecords[kWorkerCount];

// Starts a worker for each of the first ten names, then waits for good.
[[noreturn]] void RunAllJob(int nameCount, char **names);

// The job on one port; returns 0 or the code of the first failed step.
int32_t PortWorker(WorkerRecord *record);
