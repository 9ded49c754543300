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

// Gives each of the standard streams 0, 1 and 2 that the program was
// started without an open descriptor on the null device. Called first thing,
// before anything else can be handed one of those numbers: a serial port
// opened on descriptor 1 would otherwise receive every console line.
void PlatformKeepStandardStreamsOpen();

// Holds standard output's lock across several writes, so that a long block
// is never interleaved with other threads' lines. Nests with the stream's
// own locking.
void PlatformLockConsole();
void PlatformUnlockConsole();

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
