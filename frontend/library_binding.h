// Loading VarnLink at run time and resolving its ten entry points by name.
#pragma once

#include "VarnLink.h"
#include "frontend_platform.h"

// The bound entry points, in the order they are looked up.
struct VarnLinkApi {
    decltype(&::OpenUart) OpenUart;
    decltype(&::CloseUart) CloseUart;
    decltype(&::SetUartSignal) SetUartSignal;
    decltype(&::BurnImg_Handle) BurnImg_Handle;
    decltype(&::GetUid_Handle) GetUid_Handle;
    decltype(&::GetMemData_Handle) GetMemData_Handle;
    decltype(&::FlashErase_Handle) FlashErase_Handle;
    decltype(&::SaveLog) SaveLog;
    decltype(&::BreakFunc) BreakFunc;
    decltype(&::RegisterCall) RegisterCall;
};

// Held for the life of the process once BindLibrary has succeeded.
extern VarnLinkApi gVarnLink;
extern LibraryHandle gVarnLinkLibrary;

// Loads the library and resolves every entry point. On failure prints
// "X <file> load fail\n" or "X p<name> null\n" for the first missing one,
// and leaves the library loaded if it was.
bool BindLibrary();
void ReleaseLibrary();
