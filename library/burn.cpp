#include "burn.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core_registers.h"
#include "debug_registers.h"
#include "image_download.h"
#include "link_protocol.h"
#include "log_sink.h"
#include "platform.h"
#include "port_table.h"
#include "serial_line.h"

namespace {

// Chip registers outside the core.
constexpr uint32_t kBmrUnlock = 0xFFA57200;
constexpr uint32_t kBmr = 0x5000B000;

constexpr uint32_t kDhcsrHalt = 0xA05F0003;  // key, C_DEBUGEN, C_HALT
constexpr uint32_t kDhcsrRun = 0xA05F0001;   // key, C_DEBUGEN
constexpr uint32_t kDscsrValue = 0x00010000;
constexpr uint32_t kDemcrVectorCatch = 0x01000001;  // TRCENA, VC_CORERESET
constexpr uint32_t kDemcrTraceOnly = 0x01000000;
constexpr uint32_t kAircrReset = 0x05FA0004;  // key, SYSRESETREQ
constexpr uint32_t kDfsrClearAll = 0x0000001F;
constexpr uint32_t kResetVectorPc = 0x000007D4;

constexpr uint32_t kDefaultEntry = 0x200507D5;
constexpr uint32_t kDefaultMsp = 0x200236F8;

constexpr uint32_t kResetPauseMs = 2000;
constexpr uint32_t kRunPauseMs = 2000;
constexpr uint32_t kWakePauseMs = 100;
constexpr uint32_t kFirstPollPauseMs = 2000;
constexpr uint32_t kPollStepMs = 10;

constexpr uint8_t kPcMspList[] = {kRegSelectPc, kRegSelectMsp, kRegSelectEnd};
constexpr char kWakeUp[] = "\r\n";
constexpr char kPollCommand[] = "get_result\r";

// Every single-word access of the sequence goes through *work, so a read that
// fails before its data arrive leaves the previous value in place.
void WriteWord(PortHandle port, uint32_t *work, uint32_t address, uint32_t value)
{
    *work = value;
    WriteMemWord(port, address, *work);
}

// The line shows the address as it went out on the wire.
void LogRead(PortHandle port, uint32_t address, uint32_t value)
{
    LogPrint(port, "[R] 0x%08x: 0x%08x\n", MapDebugAddress(address), value);
}

void HaltAndResetWithVectorCatch(PortHandle port, uint32_t *work)
{
    WriteWord(port, work, kDhcsr, kDhcsrHalt);
    ReadMemWord(port, kDscsr, work);
    LogRead(port, kDscsr, *work);
    WriteWord(port, work, kDscsr, kDscsrValue);
    WriteWord(port, work, kDemcr, kDemcrVectorCatch);
    WriteWord(port, work, kAircr, kAircrReset);
    for (int i = 0; i < 2; i++) {
        ReadMemWord(port, kDhcsr, work);
        LogRead(port, kDhcsr, *work);
    }
    WriteWord(port, work, kDhcsr, kDhcsrHalt);
    WriteWord(port, work, kDemcr, kDemcrTraceOnly);
}

void PointCoreAtImage(PortHandle port, const ImageEntry &image)
{
    uint32_t readBack[2] = {0, 0};
    ReadReg(port, kPcMspList, readBack);
    LogPrint(port, "[R] PC: 0x%08x  MSP: 0x%08x\n", readBack[0], readBack[1]);
    if (readBack[0] != kResetVectorPc)
        LogPrint(port, "xxxxx pc ERROR\n");

    const uint32_t wanted[2] = {image.entry, image.msp};
    WriteReg(port, kPcMspList, wanted);
    ReadReg(port, kPcMspList, readBack);
    LogPrint(port, "[R] PC: 0x%08x  MSP: 0x%08x\n", readBack[0], readBack[1]);
    // The core keeps PC with bit 0 clear; the entry carries the Thumb bit.
    if (((readBack[0] ^ image.entry) & ~1u) != 0 || readBack[1] != image.msp)
        LogPrint(port, "xxxxx pc or sp ERROR\n");
}

void CheckBootMode(PortHandle port, uint32_t *work)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        // The repeat writes 1 again: the value that worked the first time.
        WriteWord(port, work, kBmrUnlock, 1);
        ReadMemWord(port, kBmr, work);
        LogPrint(port, "[R] BMR: 0x%08x\n", *work);
        if ((*work & 1u) != 0)
            break;
    }
}

void StartCore(PortHandle port, uint32_t *work)
{
    ReadMemWord(port, kDhcsr, work);
    ReadMemWord(port, kDwtCtrl, work);
    WriteWord(port, work, kDfsr, kDfsrClearAll);
    ReadMemWord(port, kDhcsr, work);
    ReadMemWord(port, kDemcr, work);
    WriteWord(port, work, kDhcsr, kDhcsrRun);
}

void WakeImage(PortHandle port)
{
    SerialPause(port, kRunPauseMs);
    SerialPause(port, kWakePauseMs);
    for (int i = 0; i < 2; i++)
        SerialWrite(port, reinterpret_cast<const uint8_t *>(kWakeUp), 2);
    SerialPause(port, kWakePauseMs);
    SerialPurgeReceive(port);
}

}  // namespace

bool RunBurnSequence(PortHandle port, const char *imagePath)
{
    uint32_t work = 0;
    HaltAndResetWithVectorCatch(port, &work);
    SerialPause(port, kResetPauseMs);

    ImageEntry image = {kDefaultEntry, kDefaultMsp, 0};
    DownloadImage(imagePath, port, &image);  // the poll decides the outcome
    PointCoreAtImage(port, image);
    CheckBootMode(port, &work);
    StartCore(port, &work);
    WakeImage(port);
    return true;
}

namespace {

// The reply is searched as the bytes received: a NUL among them (a UART often
// yields one around a reset) must not hide the text after it.
bool HoldsText(const char *bytes, uint32_t count, const char *text)
{
    return std::search(bytes, bytes + count, text, text + std::strlen(text)) != bytes + count;
}

// Moves the text after any NUL bytes up, so the reply reads as one string.
void DropNulBytes(char *bytes, uint32_t count)
{
    char *end = std::remove(bytes, bytes + count, '\0');
    std::fill(end, bytes + count, '\0');
}

}  // namespace

bool RecvTextOnGrid(PortHandle port, char *buffer, PollGrid *grid)
{
    std::memset(buffer, 0, kReplyTextSize);
    uint32_t total = 0;
    bool gotOk = false;
    for (int attempt = 0; attempt < kReplyTextTries && !SerialGone(port); attempt++) {
        if (PortStopRequested(port))
            break;
        PollGridWait(grid);
        uint32_t waiting = SerialWaiting(port);
        if (waiting > kReplyTextLimit - total)
            waiting = kReplyTextLimit - total;
        if (waiting > 0)
            total += SerialRead(port, reinterpret_cast<uint8_t *>(buffer) + total, waiting);
        if (HoldsText(buffer, total, "OK")) {
            gotOk = true;
            break;
        }
        if (HoldsText(buffer, total, "Fail"))
            break;
    }
    DropNulBytes(buffer, total);
    LogPrint(port, "R: %s\n", buffer);
    return gotOk;
}

bool RecvText(PortHandle port, char *buffer)
{
    PollGrid grid = PollGridStart(kPollStepMs);
    return RecvTextOnGrid(port, buffer, &grid);
}

// External interface: callers and log readers rely on these bytes: the
// result lines keep their space before the newline.
bool GetResultOnGrid(PortHandle port, PollGrid *grid)
{
    char *text = static_cast<char *>(std::malloc(kReplyTextSize));
    if (text == nullptr) {
        LogPrint(port, "memory malloc error!\n");
        LogPrint(port, "GetResult fail \n");
        return false;
    }
    SerialPurgeReceive(port);
    SerialWrite(port, reinterpret_cast<const uint8_t *>(kPollCommand), sizeof(kPollCommand) - 1);
    bool passed = true;
    if (!RecvTextOnGrid(port, text, grid) || std::strstr(text, "algo_result:PASS") == nullptr) {
        LogPrint(port, "get result error!\n");
        passed = false;
    }
    std::free(text);
    if (passed)
        LogPrint(port, "GetResult success \n");
    else
        LogPrint(port, "GetResult fail \n");
    return passed;
}

bool GetResult(PortHandle port)
{
    PollGrid grid = PollGridStart(kPollStepMs);
    return GetResultOnGrid(port, &grid);
}

namespace {

// A port found gone ends the poll with its failure code: no reply can come.
// The receives' steps and the pauses between polls share one grid, so the
// lateness of their wake-ups does not add up over the polls.
int32_t PollUntilPass(PortHandle port)
{
    SerialPause(port, kFirstPollPauseMs);
    if (SerialGone(port))
        return VARN_BURN_NO_PASS;
    PollGrid grid = PollGridStart(kPollStepMs);
    if (GetResultOnGrid(port, &grid))
        return VARN_OK;
    for (int retries = 0;;) {
        if (retries > kResultRetryLimit || SerialGone(port))
            return VARN_BURN_NO_PASS;
        retries++;
        if (PortStopRequested(port))
            return VARN_BURN_STOPPED;
        PollGridWait(&grid);
        if (GetResultOnGrid(port, &grid))
            return VARN_OK;
    }
}

int32_t Burn(PortHandle port, const char *imagePath)
{
    if (port == -1 || imagePath == nullptr) {
        LogPrint(port, "input para error, null pointer!\n");
        return VARN_BURN_BAD_ARGUMENT;
    }
    if (!EnterDebugMode(port)) {
        LogPrint(port, "enter debug mode fail!\n");
        return VARN_BURN_NO_DEBUG_MODE;
    }
    RunBurnSequence(port, imagePath);
    return PollUntilPass(port);
}

}  // namespace

// External interface: callers and log readers rely on these bytes: the
// result lines keep their space before the newline.
extern "C" VARN_API int32_t VARN_CALL BurnImg_Handle(PortHandle port, const char *imagePath)
{
    const bool counted = SerialCallBegin(port);
    LogPrint(port, "BurnImg enter!\n");
    const int32_t code = Burn(port, imagePath);
    if (code == VARN_OK)
        LogPrint(port, "BurnImg success \n");
    else
        LogPrint(port, "BurnImg fail \n");
    if (counted)
        SerialCallEnd(port);
    return code;
}
