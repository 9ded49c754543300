// Loading VarnLink at run time and resolving its ten entry points by name.
#pragma once

#include "frontend_platform.h"
#include "varnlink_entry_points.h"

// Held for the life of the process once BindLibrary has succeeded.
extern VarnLinkApi gVarnLink;
extern LibraryHandle gVarnLinkLibrary;

// Loads the library and resolves every entry point. On failure prints
// "X <file> load fail\n" or "X p<name> null\n" for the first missing one,
// and leaves the library loaded if it was.
bool BindLibrary();
void ReleaseLibrary();
