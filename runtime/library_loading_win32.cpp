// Win32 side of run-time library loading: LoadLibraryA.
#include "library_loading.h"

#include <windows.h>

LibraryHandle RuntimeLoadLibrary(const char *fileName)
{
    return reinterpret_cast<LibraryHandle>(LoadLibraryA(fileName));
}

LibrarySymbol RuntimeFindSymbol(LibraryHandle library, const char *name)
{
    return reinterpret_cast<LibrarySymbol>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// Windows counts loads, so each successful load needs its own release; addresses found earlier
// must not be called once the last one is released.
void RuntimeReleaseLibrary(LibraryHandle library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}
