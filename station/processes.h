// The station's worker processes and their pipes, and the signals that
// stop a round. One implementation is linked in: processes_posix.cpp or
// processes_win32.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The worker's program file name, beside VarnLine's own.
extern const char kWorkerProgramName[];

// Each worker has three pipes: its standard input (the parent's messages),
// its standard output (the library's lines) and its standard error (its
// reports).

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
bool StationStartWorker(const std::string &program, const std::vector<std::string> &arguments, WorkerProcess *worker,
                        std::string *error);
// Ends the worker at once; the system closes what it held, its port too.
void StationKillWorker(const WorkerProcess &worker);
// True once the worker has ended; *how says how in words ("exit status 3",
// "killed by signal SIGSEGV"). Does not wait.
bool StationWorkerEnded(const WorkerProcess &worker, std::string *how);
// Releases what is left of an ended worker (its process handle).
void StationReleaseWorker(WorkerProcess *worker);
// False when the pipe is gone (the worker ended).
bool StationWritePipe(OsHandle pipe, const std::string &text);
void StationClosePipe(OsHandle *pipe);

struct PipeChunk {
    size_t index;       // into the list of pipes waited on
    std::string bytes;  // empty with ended set: the pipe reached its end
    bool ended;
};

// Waits at most timeoutMs, or until Ctrl-C, a worker's end or a change of
// the terminal's size, for any of the pipes to have bytes or reach its
// end, and reads what is there.
void StationReadPipes(const std::vector<OsHandle> &pipes, int timeoutMs, std::vector<PipeChunk> *chunks);

// From now on Ctrl-C, a termination request and the loss of the terminal
// (SIGHUP; the console window closed) set a flag instead of ending the
// program.
void StationCatchInterrupt();
bool StationInterrupted();
// The session's table and records are written: a console that is closing
// (Windows) need not be held open any longer.
void StationSessionOver();
// Raises this process's limit of open files as far as it may go; the limit
// afterwards, or 0 when there is none to speak of.
uint64_t StationRaiseOpenFileLimit();
