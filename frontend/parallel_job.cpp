// The All job's port records, threads and per-port steps.
#include "parallel_job.h"

#include <cstring>

#include "console_output.h"
#include "exit_codes.h"
#include "frontend_platform.h"
#include "library_binding.h"

// Runs one fixed sequence on several ports, a thread for each: open, read the UID, read 40 bytes
// of RAM, burn, read 256 bytes, read the UID again. A thread works on its own slot of this array
// and shares the bound library table and the console with the others. RunSteps returns at the
// first failure without closing, and RunPortJob then closes the port if its handle is set.
// BindLibrary must have succeeded before, as the steps call through gVarnLink.
PortJobRecord gPortJobRecords[kPortJobCount];

namespace {

constexpr uint32_t kRamStart = 0x20000000;
constexpr int32_t kFirstReadSize = 40;
constexpr int32_t kSecondReadSize = 256;
constexpr char kJobImage[] = "qm4_ap.bin";

void FillRecord(PortJobRecord *record, const char *name)
{
    std::memset(record->name, 0, sizeof record->name);
    record->handle = -1;
    record->refusedName = nullptr;
    // The strict comparison keeps room for the NUL: 200 characters fit, 201 are refused.
    if (std::strlen(name) < sizeof record->name)
        std::strcpy(record->name, name);
    else
        record->refusedName = name;
}

bool ReadUidStep(PortHandle handle)
{
    uint8_t uid[kUidSize] = {};
    if (gVarnLink.GetUid_Handle(handle, uid) != VARN_OK)
        return false;
    PrintText(UidBlockText(uid));
    return true;
}

bool ReadRamStep(PortHandle handle, uint8_t *buffer, int32_t size)
{
    if (gVarnLink.GetMemData_Handle(handle, kRamStart, static_cast<uint32_t>(size), buffer) != VARN_OK)
        return false;
    PrintMemoryBlock(buffer, size);
    return true;
}

bool BurnStep(PortHandle handle)
{
    if (gVarnLink.BurnImg_Handle(handle, kJobImage) != VARN_OK)
        return false;
    PrintText("BurnImg success:\n");
    return true;
}

int32_t RunSteps(PortJobRecord *record)
{
    if (record->refusedName != nullptr) {
        // The library turns the name down with its usual lines.
        gVarnLink.OpenUart(record->refusedName, &record->handle);
        return kExitUsageOrOpen;
    }
    if (gVarnLink.OpenUart(record->name, &record->handle) != VARN_OK)
        return kExitUsageOrOpen;
    if (!ReadUidStep(record->handle))
        return kExitUidFailed;
    uint8_t firstRead[kFirstReadSize] = {};
    if (!ReadRamStep(record->handle, firstRead, kFirstReadSize))
        return kExitMemoryFailed;
    if (!BurnStep(record->handle))
        return kExitBurnFailed;
    uint8_t secondRead[kSecondReadSize] = {};
    if (!ReadRamStep(record->handle, secondRead, kSecondReadSize))
        return kExitMemoryFailed;
    if (!ReadUidStep(record->handle))
        return kExitUidFailed;
    return kExitSuccess;
}

void PortJobThread(void *record)
{
    RunPortJob(static_cast<PortJobRecord *>(record));
}

}  // namespace

int32_t RunPortJob(PortJobRecord *record)
{
    const int32_t code = RunSteps(record);
    // A handle still at -1 means that no port was opened, so there is nothing to close.
    if (record->handle != -1) {
        gVarnLink.CloseUart(record->handle);
        record->handle = -1;
    }
    return code;
}

void RunAllJob(int nameCount, char **names)
{
    const int count = nameCount < kPortJobCount ? nameCount : kPortJobCount;
    for (int i = 0; i < count; i++) {
        FillRecord(&gPortJobRecords[i], names[i]);
        // The record is filled before its thread starts, because the thread reads it without a
        // lock.
        RuntimeStartThread(PortJobThread, &gPortJobRecords[i]);
    }
    // Returning would let the process exit and end the port threads with it.
    FrontendWaitForever();
}
