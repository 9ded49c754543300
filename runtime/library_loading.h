// Loading VarnLink at run time, for VarnCmd and VarnLine's workers. Part of
// the platform layer: library_loading_posix.cpp or library_loading_win32.cpp
// is linked in.
#pragma once

// The library's file name, found through the system's ordinary search (on
// Linux the program's RUNPATH puts its own directory and ../lib first).
#if defined(_WIN32)
constexpr char kVarnLinkFileName[] = "VarnLink.dll";
#else
constexpr char kVarnLinkFileName[] = "libVarnLink.so";
#endif

// A loaded library; null means none.
typedef void *LibraryHandle;
// Generic function address, cast to the entry point's own type by the caller.
typedef void (*LibrarySymbol)(void);

// Loads a library by file name. Null on failure; nothing is printed.
LibraryHandle RuntimeLoadLibrary(const char *fileName);
// Address of an exported name; null when the library has no such name.
LibrarySymbol RuntimeFindSymbol(LibraryHandle library, const char *name);
void RuntimeReleaseLibrary(LibraryHandle library);
