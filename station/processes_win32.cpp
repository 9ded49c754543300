// Win32 side of the worker processes: CreateProcess and anonymous pipes,
// the console's control events.
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "clock.h"
#include "command_line_quote.h"
#include "processes.h"

namespace {

constexpr DWORD kPipeStepMs = 10;
constexpr DWORD kChunkBytes = 65536;

// Set by OnConsoleEvent, which Windows runs in a thread of its own, and polled by
// StationReadPipes. Nothing here sets it back.
volatile LONG gInterrupted = 0;
volatile LONG gSessionOver = 0;
// Windows ends a process whose console closes once the handler returns, and
// gives the handler 5 s: the round's stop, table and records get most of it.
constexpr int kCloseWaitMs = 4500;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    // FALSE hands other events, such as logoff and shutdown, to the next handler in the chain.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    InterlockedExchange(&gInterrupted, 1);
    // Only a closing console waits, in up to 90 steps of 50 ms, until StationSessionOver is
    // called. For Ctrl-C and Ctrl-Break the condition is false at once and the handler returns.
    for (int waited = 0; event == CTRL_CLOSE_EVENT && gSessionOver == 0 && waited < kCloseWaitMs; waited += 50)
        Sleep(50);
    // TRUE keeps the default handler from running, which would end the process before the round
    // could stop its workers.
    return TRUE;
}

HANDLE Handle(OsHandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

OsHandle ToOs(HANDLE handle)
{
    return reinterpret_cast<OsHandle>(handle);
}

// The child's end is inherited, the parent's end is not.
bool MakePipe(HANDLE *read, HANDLE *write, bool childReads)
{
    // CreatePipe gives both ends the same attributes, so both start out inheritable and the
    // parent's end is changed back afterwards.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(read, write, &inherit, 0))
        return false;
    // A worker that inherited the parent's ends would hold its own pipes open from the other side,
    // and their end would not show.
    SetHandleInformation(childReads ? *write : *read, HANDLE_FLAG_INHERIT, 0);
    return true;
}

void CloseAll(HANDLE (&handles)[6])
{
    // Handles never made are still null from the zeroed array and are skipped.
    for (HANDLE &handle : handles) {
        if (handle != nullptr)
            CloseHandle(handle);
        handle = nullptr;
    }
}

}  // namespace

const char kWorkerProgramName[] = "VarnLineWorker.exe";

bool StationStartWorker(const std::string &program, const std::vector<std::string> &arguments, WorkerProcess *worker,
                        std::string *error)
{
    // inputRead, inputWrite, outputRead, outputWrite, reportsRead, reportsWrite
    HANDLE ends[6] = {};
    // The third argument tells which end the child gets: it reads its input, and writes its output
    // and its reports.
    if (!MakePipe(&ends[0], &ends[1], true) || !MakePipe(&ends[2], &ends[3], false) ||
        !MakePipe(&ends[4], &ends[5], false)) {
        *error = "no pipe: system error " + std::to_string(GetLastError());
        CloseAll(ends);
        return false;
    }
    std::vector<std::string> all = {program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // CreateProcessA takes a single string instead of a list, through a non-const pointer, hence
    // the local copy. The program comes first, as argv[0].
    std::string commandLine = QuotedCommandLine(all);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    // Without this flag the three handles set below would be ignored. Reports travel on standard
    // error, as on POSIX.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ends[0];
    startup.hStdOutput = ends[3];
    startup.hStdError = ends[5];
    PROCESS_INFORMATION process = {};
    // A new process group does not get the console's Ctrl-C.
    BOOL started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                                  nullptr, nullptr, &startup, &process);
    // Read before the CloseHandle calls, which may change the last error.
    DWORD startError = GetLastError();
    // The child has its own copies by now. Were the parent's left open, PeekNamedPipe would not
    // fail after the worker's end, and the next worker would inherit them.
    CloseHandle(ends[0]);
    CloseHandle(ends[3]);
    CloseHandle(ends[5]);
    if (!started) {
        *error = "system error " + std::to_string(startError);
        CloseHandle(ends[1]);
        CloseHandle(ends[2]);
        CloseHandle(ends[4]);
        return false;
    }
    // The thread's handle is not needed. The process handle is kept for waiting, killing and the
    // exit code until StationReleaseWorker closes it.
    CloseHandle(process.hThread);
    *worker = WorkerProcess{ToOs(process.hProcess), ToOs(ends[1]), ToOs(ends[2]), ToOs(ends[4])};
    return true;
}

void StationKillWorker(const WorkerProcess &worker)
{
    // The last argument becomes the exit code, so StationWorkerEnded reports a killed worker as
    // "exit status 137".
    if (worker.process != -1)
        TerminateProcess(Handle(worker.process), 128 + 9);
}

bool StationWorkerEnded(const WorkerProcess &worker, std::string *how)
{
    // A time-out of 0 looks without waiting. Unlike waitpid this takes nothing away: it answers
    // the same until the worker is released.
    if (worker.process == -1 || WaitForSingleObject(Handle(worker.process), 0) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    GetExitCodeProcess(Handle(worker.process), &code);
    // Exceptions end a process with their NTSTATUS, e.g. 0xC0000005.
    char text[64];
    // 0xC0000005 gives "ended by exception 0xC0000005", and 3 gives "exit status 3".
    if (code >= 0xC0000000u)
        std::snprintf(text, sizeof text, "ended by exception 0x%08lX", static_cast<unsigned long>(code));
    else
        std::snprintf(text, sizeof text, "exit status %lu", static_cast<unsigned long>(code));
    *how = text;
    return true;
}

void StationReleaseWorker(WorkerProcess *worker)
{
    // The open handle keeps the ended process's exit code available, so release comes after
    // StationWorkerEnded. With -1 set, a second call does nothing.
    if (worker->process != -1)
        CloseHandle(Handle(worker->process));
    worker->process = -1;
}

bool StationWritePipe(OsHandle pipe, const std::string &text)
{
    DWORD written = 0;
    // A partial write is a failure too, as on POSIX. The size is passed as a DWORD, so a text has
    // to stay below 4 GiB.
    return pipe != -1 && WriteFile(Handle(pipe), text.data(), DWORD(text.size()), &written, nullptr) &&
           written == text.size();
}

void StationClosePipe(OsHandle *pipe)
{
    if (*pipe != -1)
        CloseHandle(Handle(*pipe));
    *pipe = -1;
}

// Anonymous pipes cannot be waited on together: each is looked at in turn,
// every 10 ms.
void StationReadPipes(const std::vector<OsHandle> &pipes, int timeoutMs, std::vector<PipeChunk> *chunks)
{
    // A monotonic clock, so that setting the system's time neither stretches nor cuts the wait.
    int64_t deadline = StationMonotonicMs() + timeoutMs;
    for (;;) {
        for (size_t i = 0; i < pipes.size(); ++i) {
            DWORD waiting = 0;
            // Peeking comes first because ReadFile on an empty pipe would block. A failed peek, as
            // when the worker's end is closed, is reported as the pipe's end, and the other pipes
            // are still looked at.
            if (!PeekNamedPipe(Handle(pipes[i]), nullptr, 0, nullptr, &waiting, nullptr)) {
                chunks->push_back(PipeChunk{i, std::string(), true});
                continue;
            }
            if (waiting == 0)
                continue;
            // With 70000 bytes waiting, 65536 are taken now and 4464 stay for a later call.
            std::string bytes(std::min(waiting, kChunkBytes), '\0');
            DWORD got = 0;
            if (ReadFile(Handle(pipes[i]), &bytes[0], DWORD(bytes.size()), &got, nullptr) && got > 0)
                chunks->push_back(PipeChunk{i, bytes.substr(0, got), false});
        }
        // Checked after a full pass, so a time-out of 0 still looks at each pipe once. Chunks left
        // in the list by the caller would end the wait after that first pass.
        if (!chunks->empty() || gInterrupted || StationMonotonicMs() >= deadline)
            return;
        Sleep(kPipeStepMs);
    }
}

void StationCatchInterrupt()
{
    // The handler sets gInterrupted; no pipe is needed, as StationReadPipes looks at the flag
    // about every 10 ms.
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void StationSessionOver()
{
    // Lets a waiting OnConsoleEvent return, after which Windows ends the process. Call it only
    // when the table and the records are written.
    InterlockedExchange(&gSessionOver, 1);
}

// Windows has no soft limit of handles to raise.
uint64_t StationRaiseOpenFileLimit()
{
    return 0;
}

bool StationInterrupted()
{
    return gInterrupted != 0;
}
