// Run-time binding of the VarnLink library.
#include "library_binding.h"

#include <string>

#include "console_output.h"

// Loads the library, resolves its entry points into a local table and publishes that table only
// once it is complete, so a failed bind leaves gVarnLink as it was.
VarnLinkApi gVarnLink;
LibraryHandle gVarnLinkLibrary = nullptr;

bool BindLibrary()
{
    gVarnLinkLibrary = RuntimeLoadLibrary(kVarnLinkFileName);
    if (gVarnLinkLibrary == nullptr) {
        PrintText(std::string("X ") + kVarnLinkFileName + " load fail\n");
        return false;
    }
    VarnLinkApi api = {};
    const char *missing = ResolveEntryPoints(gVarnLinkLibrary, &api);
    if (missing != nullptr) {
        PrintText(std::string("X p") + missing + " null\n");
        return false;
    }
    gVarnLink = api;
    return true;
}

void ReleaseLibrary()
{
    if (gVarnLinkLibrary != nullptr)
        RuntimeReleaseLibrary(gVarnLinkLibrary);
    // With the handle cleared, a second release does nothing.
    gVarnLinkLibrary = nullptr;
}
