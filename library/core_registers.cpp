#include "core_registers.h"

#include <cstddef>

#include "debug_registers.h"
#include "link_protocol.h"
#include "log_sink.h"

namespace {

constexpr uint32_t kDhcsrRegisterReady = 0x00010000;  // S_REGRDY
constexpr uint32_t kDcrsrWrite = 0x00010000;          // REGWnR
constexpr int kDhcsrPollLimit = 20;

// Reads DHCSR back to back until the register transfer is done. The
// register polls do not pause between reads.
bool WaitRegisterReady(PortHandle port, const char *neverReadyLine)
{
    for (int read = 0; read < kDhcsrPollLimit; ++read) {
        uint32_t dhcsr = 0;
        if (!ReadMemWord(port, kDhcsr, &dhcsr))
            return false;
        if ((dhcsr & kDhcsrRegisterReady) != 0)
            return true;
    }
    LogPrint(port, "%s", neverReadyLine);
    return false;
}

bool IsEmptyList(const uint8_t *selectList)
{
    return selectList == nullptr || selectList[0] == kRegSelectEnd;
}

}  // namespace

// The never-ready lines below, leading and trailing spaces included, are an
// external interface: callers and log readers rely on these bytes.
bool ReadReg(PortHandle port, const uint8_t *selectList, uint32_t *values)
{
    if (IsEmptyList(selectList) || values == nullptr)
        return false;
    for (size_t i = 0; selectList[i] != kRegSelectEnd; ++i) {
        if (!WriteMemWord(port, kDcrsr, selectList[i]))
            return false;
        if (!WaitRegisterReady(port, " (ReadReg err (DHCSR))  \n"))
            return false;
        // A read that brings no data leaves the value as it was.
        if (!ReadMemWord(port, kDcrdr, &values[i]))
            return false;
    }
    return true;
}

bool WriteReg(PortHandle port, const uint8_t *selectList, const uint32_t *values)
{
    if (IsEmptyList(selectList) || values == nullptr)
        return false;
    for (size_t i = 0; selectList[i] != kRegSelectEnd; ++i) {
        if (!WriteMemWord(port, kDcrdr, values[i]))
            return false;
        if (!WriteMemWord(port, kDcrsr, selectList[i] | kDcrsrWrite))
            return false;
        if (!WaitRegisterReady(port, " (WriteReg err (DHCSR))  \n"))
            return false;
    }
    return true;
}
