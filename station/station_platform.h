// VarnLine's only view of the operating system. One implementation is
// linked in: station_platform_posix.cpp or station_platform_win32.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "detached_thread.h"
#include "library_loading.h"

// ---- Worker processes, each with three pipes: its standard input (stop
// requests), its standard output (the library's lines) and its standard
// error (result reports).

// An OS pipe end or process; -1: none.
typedef intptr_t OsHandle;

struct WorkerProcess {
    OsHandle process = -1;
    OsHandle input = -1;
    OsHandle output = -1;
    OsHandle reports = -1;
};

// Starts program with arguments (not counting the program itself). The
// worker does not see the operator's Ctrl-C: its parent decides. On
// failure *error says why (e.g. "Too many open files").
bool PlatformStartWorker(const std::string &program, const std::vector<std::string> &arguments, WorkerProcess *worker,
                         std::string *error);
// Ends the worker at once; the system closes what it held, its port too.
void PlatformKillWorker(const WorkerProcess &worker);
// True once the worker has ended; *how says how in words ("exit status 3",
// "killed by signal SIGSEGV"). Does not wait.
bool PlatformWorkerEnded(const WorkerProcess &worker, std::string *how);
// Releases what is left of an ended worker (its process handle).
void PlatformReleaseWorker(WorkerProcess *worker);
// False when the pipe is gone (the worker ended).
bool PlatformWritePipe(OsHandle pipe, const std::string &text);
void PlatformClosePipe(OsHandle *pipe);

struct PipeChunk {
    size_t index;       // into the list of pipes waited on
    std::string bytes;  // empty with ended set: the pipe reached its end
    bool ended;
};

// Waits at most timeoutMs, or until Ctrl-C or a worker's end, for any of
// the pipes to have bytes or reach its end, and reads what is there.
void PlatformReadPipes(const std::vector<OsHandle> &pipes, int timeoutMs, std::vector<PipeChunk> *chunks);

// ---- The operator: Ctrl-C, the terminal, answers in --loop.

// From now on Ctrl-C, a termination request and the loss of the terminal
// (SIGHUP; the console window closed) set a flag instead of ending the
// program.
void PlatformCatchInterrupt();
// Raises this process's limit of open files as far as it may go; the limit
// afterwards, or 0 when there is none to speak of.
uint64_t PlatformRaiseOpenFileLimit();
bool PlatformInterrupted();
bool PlatformStdoutIsTerminal();
// Columns and rows of the terminal on standard output; false if unknown.
bool PlatformTerminalSize(int *columns, int *rows);
// Makes cursor movement sequences work on standard output; false if the
// terminal cannot have them.
bool PlatformEnableTerminalControls();
// Writes text to standard output in one go, and flushes.
void PlatformWriteStdout(const std::string &text);
// One line typed by the operator: 1 a line, 0 end of input, -1 Ctrl-C.
int PlatformReadOperatorLine(std::string *line);

// ---- Time and files.

int64_t PlatformMonotonicMs();

struct WallClock {
    int year, month, day, hour, minute, second, millisecond;
    int utcOffsetMinutes;
};
WallClock PlatformWallClock();

// Creates path and its missing parents; true if it exists afterwards.
bool PlatformMakeDirs(const std::string &path);
bool PlatformPathExists(const std::string &path);
// Removes the directory only if it is empty.
void PlatformRemoveEmptyDir(const std::string &path);
std::string PlatformAbsolutePath(const std::string &path);
bool PlatformChangeDir(const std::string &path);
// This program's own file, for starting workers.
std::string PlatformSelfPath(const char *argv0);

// ---- Serial ports.

struct SerialPortInfo {
    std::string device;                    // e.g. /dev/ttyUSB0, COM3
    std::vector<std::string> stableNames;  // by-id and by-path names
    std::string usbId;                     // vendor:product, e.g. 0403:6001
    std::string serialNumber;
    std::string driver;
    std::string description;
};

std::vector<SerialPortInfo> PlatformListPorts();
// Why portName cannot be opened, in words the operator can act on.
std::string PlatformDescribeOpenFailure(const std::string &portName);

// ---- The worker's side.

// Loading the library (library_loading.h) and the watch thread
// (detached_thread.h) come from the pieces shared with VarnCmd.

enum class WatchEvent {
    Nothing,
    StopRequested,  // a line on standard input
    ParentGone,     // standard input ended
    LineLost,       // the port hung up: adapter pulled or line dead
};

// Waits up to timeoutMs for a stop request or the end of standard input,
// and looks whether port (a PortHandle; -1: none) has hung up.
WatchEvent PlatformWatch(int32_t port, int timeoutMs);
// One write of text to standard error, so lines of two threads never mix.
void PlatformWriteReport(const std::string &text);
[[noreturn]] void PlatformExitNow(int status);
