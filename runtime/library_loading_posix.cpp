// POSIX side of run-time library loading: dlopen.
#include "library_loading.h"

#include <dlfcn.h>

LibraryHandle RuntimeLoadLibrary(const char *fileName)
{
    // RTLD_NOW binds the library's functions here, so an unresolved one fails the load instead of
    // a later call.
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

LibrarySymbol RuntimeFindSymbol(LibraryHandle library, const char *name)
{
    return reinterpret_cast<LibrarySymbol>(dlsym(library, name));
}

void RuntimeReleaseLibrary(LibraryHandle library)
{
    dlclose(library);
}
