// A stand-in VarnLink without RegisterCall: the front end must refuse it
// before calling anything. Each other entry point says so if it is called.
#include <cstdio>

#include "VarnLink.h"

namespace {

int32_t Called(const char *name)
{
    std::printf("stand-in %s called\n", name);
    std::fflush(stdout);
    return -1;
}

}  // namespace

extern "C" {

int32_t OpenUart(const char *, PortHandle *handle)
{
    *handle = -1;
    return Called("OpenUart");
}
int32_t CloseUart(PortHandle)
{
    return Called("CloseUart");
}
int32_t SetUartSignal(PortHandle, int32_t, int32_t)
{
    return Called("SetUartSignal");
}
void BreakFunc(PortHandle)
{
    Called("BreakFunc");
}
void SaveLog(int32_t)
{
    Called("SaveLog");
}
int32_t BurnImg_Handle(PortHandle, const char *)
{
    return Called("BurnImg_Handle");
}
int32_t GetUid_Handle(PortHandle, uint8_t *)
{
    return Called("GetUid_Handle");
}
int32_t GetMemData_Handle(PortHandle, uint32_t, uint32_t, uint8_t *)
{
    return Called("GetMemData_Handle");
}
int32_t FlashErase_Handle(PortHandle, uint32_t, uint32_t)
{
    return Called("FlashErase_Handle");
}

}  // extern "C"
