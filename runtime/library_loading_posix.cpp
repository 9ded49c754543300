// POSIX side of run-time library loading: dlopen.
#include "library_loading.h"

#include <dlfcn.h>

LibraryHandle PlatformLoadLibrary(const char *fileName)
{
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

LibrarySymbol PlatformFindSymbol(LibraryHandle library, const char *name)
{
    return reinterpret_cast<LibrarySymbol>(dlsym(library, name));
}

void PlatformReleaseLibrary(LibraryHandle library)
{
    dlclose(library);
}
