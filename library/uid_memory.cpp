/*
 * Reads a chip's unique ID and blocks of its memory over the debug link, and refuses flash erases.
 * The two reading entry points count themselves in on the port, log, run a helper that enters
 * debug mode and talks to the chip, log the result and count themselves out. The ID read raises a
 * setting word, starts the read, polls a done bit, fetches the bytes and puts a nonzero old
 * setting back.
 */
#include "uid_memory.h"

#include "VarnLink.h"
#include "link_protocol.h"
#include "log_sink.h"
#include "serial_line.h"

namespace {

constexpr uint32_t kUidSetting = 0x500CA094;
constexpr uint32_t kUidStart = 0x5000C000;
constexpr uint32_t kUidDone = 0x5000C008;
constexpr uint32_t kUidData = 0x5000C030;
constexpr uint32_t kUidSize = 16;
constexpr uint32_t kUidSettingLow = 14;
constexpr uint32_t kUidSettingHigh = 15;
constexpr int kUidDoneReads = 10;
constexpr uint32_t kUidPauseMs = 10;

// External memory window; ReadMem maps 0x10000000-0x1FFFFFFF onto it.
constexpr uint32_t kRefusedFirst = 0x60000000;
constexpr uint32_t kRefusedLast = 0x6FFFFFFF;

bool UidDoneSeen(PortHandle port)
{
    // done starts at 0 in each round, so a word read that stores nothing counts as not done. Ten
    // rounds with 10 ms pauses add about 100 ms, less on a gone port, where SerialPause returns at
    // once.
    for (int i = 0; i < kUidDoneReads; i++) {
        uint32_t done = 0;
        ReadMemWord(port, kUidDone, &done);
        if ((done & 1u) != 0)
            return true;
        SerialPause(port, kUidPauseMs);
    }
    return false;
}

// The setting has been raised for the read; fetches the 16 bytes.
int32_t ReadUidBytes(PortHandle port, uint8_t *uid)
{
    WriteMemWord(port, kUidStart, 1);
    if (!UidDoneSeen(port))
        return VARN_UID_READ_FAILED;
    WriteMemWord(port, kUidDone, 1);
    return ReadMem(port, uid, kUidData, kUidSize) ? VARN_OK : VARN_UID_READ_FAILED;
}

int32_t ReadUid(PortHandle port, uint8_t *uid)
{
    if (port == -1 || !EnterDebugMode(port))
        return VARN_UID_NO_DEBUG_MODE;
    uint32_t saved = 0;
    ReadMemWord(port, kUidSetting, &saved);
    LogPrint(port, "[R] 0x500CA094: 0x%08x\n", saved);
    WriteMemWord(port, kUidSetting, UidReadSetting(saved));
    SerialPause(port, kUidPauseMs);
    const int32_t code = ReadUidBytes(port, uid);
    // Reached after a failed fetch too, which is why the code is held until here; a saved value of
    // 0 is not written back.
    if (saved != 0)
        WriteMemWord(port, kUidSetting, saved);
    return code;
}

int32_t ReadMemory(PortHandle port, uint32_t address, uint32_t length, uint8_t *buffer)
{
    // Port and address are judged before EnterDebugMode, so a request refused here sends nothing
    // to the chip.
    if (port == -1)
        return VARN_MEM_BAD_PORT;
    if (address >= kRefusedFirst && address <= kRefusedLast)
        return VARN_MEM_BAD_ADDRESS;
    if (!EnterDebugMode(port))
        return VARN_MEM_NO_DEBUG_MODE;
    if (!ReadMem(port, buffer, address, length))
        return VARN_MEM_READ_FAILED;
    return VARN_OK;
}

}  // namespace

uint32_t UidReadSetting(uint32_t saved)
{
    // For example 10 gives 13 and is lifted to 14, 12 gives 15, and 0xFFFFFFFF wraps to 2 and is
    // lifted to 14.
    const uint32_t raised = saved + 3;
    if (raised > kUidSettingHigh)
        return kUidSettingHigh;
    if (raised < kUidSettingLow)
        return kUidSettingLow;
    return raised;
}

// External interface: callers and log readers rely on these bytes: the
// result lines of the three entry points below keep their space before the
// newline, and the flash refusal has no newline at all.
extern "C" VARN_API int32_t VARN_CALL GetUid_Handle(PortHandle port, uint8_t *uid)
{
    const bool counted = SerialCallBegin(port);
    LogPrint(port, "GetUid enter!\n");
    const int32_t code = ReadUid(port, uid);
    if (code != VARN_OK)
        LogPrint(port, "GetUid fail: %d \n", code);
    else
        LogPrint(port, "GetUid success \n");
    // Must stay behind the last use of the port: if another thread closed it meanwhile,
    // SerialCallEnd closes the device here.
    if (counted)
        SerialCallEnd(port);
    return code;
}

extern "C" VARN_API int32_t VARN_CALL GetMemData_Handle(PortHandle port, uint32_t address, uint32_t length,
                                                        uint8_t *buffer)
{
    const bool counted = SerialCallBegin(port);
    LogPrint(port, "GetMemData enter!\n");
    const int32_t code = ReadMemory(port, address, length, buffer);
    if (code != VARN_OK)
        LogPrint(port, "GetMemData fail: %d \n", code);
    else
        LogPrint(port, "GetMemData success \n");
    if (counted)
        SerialCallEnd(port);
    return code;
}

extern "C" VARN_API int32_t VARN_CALL FlashErase_Handle(PortHandle port, uint32_t address, uint32_t length)
{
    (void)address;
    (void)length;
    LogPrint(port, "K7x no flash in chip!");
    return VARN_FLASH_NOT_SUPPORTED;
}
