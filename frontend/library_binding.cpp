// Run-time binding of the VarnLink library.
#include "library_binding.h"

#include <string>

#include "console_output.h"

VarnLinkApi gVarnLink;
LibraryHandle gVarnLinkLibrary = nullptr;

namespace {

constexpr int kEntryCount = 10;
constexpr const char *kEntryNames[kEntryCount] = {
    "OpenUart",          "CloseUart",         "SetUartSignal", "BurnImg_Handle", "GetUid_Handle",
    "GetMemData_Handle", "FlashErase_Handle", "SaveLog",       "BreakFunc",      "RegisterCall",
};

template <typename Entry>
void Assign(Entry *entry, LibrarySymbol symbol)
{
    *entry = reinterpret_cast<Entry>(symbol);
}

void AssignAll(const LibrarySymbol (&symbols)[kEntryCount])
{
    Assign(&gVarnLink.OpenUart, symbols[0]);
    Assign(&gVarnLink.CloseUart, symbols[1]);
    Assign(&gVarnLink.SetUartSignal, symbols[2]);
    Assign(&gVarnLink.BurnImg_Handle, symbols[3]);
    Assign(&gVarnLink.GetUid_Handle, symbols[4]);
    Assign(&gVarnLink.GetMemData_Handle, symbols[5]);
    Assign(&gVarnLink.FlashErase_Handle, symbols[6]);
    Assign(&gVarnLink.SaveLog, symbols[7]);
    Assign(&gVarnLink.BreakFunc, symbols[8]);
    Assign(&gVarnLink.RegisterCall, symbols[9]);
}

}  // namespace

bool BindLibrary()
{
    gVarnLinkLibrary = PlatformLoadLibrary(kVarnLinkFileName);
    if (gVarnLinkLibrary == nullptr) {
        PrintText(std::string("X ") + kVarnLinkFileName + " load fail\n");
        return false;
    }
    LibrarySymbol symbols[kEntryCount];
    for (int i = 0; i < kEntryCount; i++) {
        symbols[i] = PlatformFindSymbol(gVarnLinkLibrary, kEntryNames[i]);
        if (symbols[i] == nullptr) {
            PrintText(std::string("X p") + kEntryNames[i] + " null\n");
            return false;
        }
    }
    AssignAll(symbols);
    return true;
}

void ReleaseLibrary()
{
    if (gVarnLinkLibrary != nullptr)
        PlatformReleaseLibrary(gVarnLinkLibrary);
    gVarnLinkLibrary = nullptr;
}
