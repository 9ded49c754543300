// The front end's only view of the operating system. One implementation is
// linked in: frontend_platform_posix.cpp or frontend_platform_win32.cpp.
#pragma once

// The library's file name, found through the system's ordinary search (on
// Linux VarnCmd's RUNPATH puts its own directory and ../lib first).
#if defined(_WIN32)
constexpr char kVarnLinkFileName[] = "VarnLink.dll";
#else
constexpr char kVarnLinkFileName[] = "libVarnLink.so";
#endif

// A loaded library; null means none.
typedef void *LibraryHandle;
// Generic function address, cast to the entry point's own type by the caller.
typedef void (*LibrarySymbol)(void);
// Body of a worker thread.
typedef void (*ThreadEntry)(void *argument);

// Loads a library by file name. Null on failure; nothing is printed.
LibraryHandle PlatformLoadLibrary(const char *fileName);
// Address of an exported name; null when the library has no such name.
LibrarySymbol PlatformFindSymbol(LibraryHandle library, const char *name);
void PlatformReleaseLibrary(LibraryHandle library);
// Starts entry(argument) on a new detached thread with the default stack
// size. False when the thread could not be started. Nothing about the thread
// is kept; argument must outlive it.
bool PlatformStartThread(ThreadEntry entry, void *argument);
// Blocks the calling thread for good.
[[noreturn]] void PlatformWaitForever();
