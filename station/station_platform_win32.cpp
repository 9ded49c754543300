// Win32 side of VarnLine's platform layer: CreateProcess and anonymous
// pipes, the console, QueryDosDevice for the port list.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line_quote.h"
#include "station_platform.h"

namespace {

// An idle pass over the pipes sleeps this long, so new bytes are noticed about this late at worst.
constexpr DWORD kPipeStepMs = 10;
// The most taken from one pipe in one pass, so that a worker with much output does not hold up the
// others.
constexpr DWORD kChunkBytes = 65536;
constexpr int kMaxComNumber = 256;
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
constexpr DWORD ENABLE_VIRTUAL_TERMINAL_PROCESSING = 0x0004;
#endif

// Windows runs OnConsoleEvent on a thread of its own, hence the interlocked write. The waiting
// loops poll this flag, and it is never set back to 0.
volatile LONG gInterrupted = 0;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    // TRUE tells Windows that the event is dealt with, so Ctrl-C does not end the station at once
    // and the round can wind up its workers. Other events go on to the next handler.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        InterlockedExchange(&gInterrupted, 1);
        return TRUE;
    }
    return FALSE;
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
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(read, write, &inherit, 0))
        return false;
    // CreatePipe made both ends inheritable. A child that inherited the parent's end too would
    // keep its own pipe open, and the closing of that end would go unseen.
    SetHandleInformation(childReads ? *write : *read, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// Slots not yet filled are null and skipped, so this is right after any of the three MakePipe
// calls has failed.
void CloseAll(HANDLE (&handles)[6])
{
    for (HANDLE &handle : handles) {
        if (handle != nullptr)
            CloseHandle(handle);
        handle = nullptr;
    }
}

// An empty text is no number, so a bare "COM" is not taken for a port.
bool IsDigits(const char *text)
{
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

// Only COM1 to COM9 open by their bare name. Longer names need the device prefix: "COM7" stays as
// it is, "COM12" becomes "\\.\COM12".
std::string DevicePathOf(const std::string &portName)
{
    return portName.size() == 4 ? portName : "\\\\.\\" + portName;
}

// The counter's ticks are divided by the ticks per millisecond: at 10,000,000 ticks a second,
// 50,000 ticks are 5 ms. The value only serves for differences, as it has no tie to the time of
// day.
int64_t CounterMs()
{
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return int64_t(now.QuadPart / (frequency.QuadPart / 1000));
}

}  // namespace

// Starts the worker with its three standard streams on pipes. On success the caller owns the
// process handle and the three parent ends in *worker. On failure every handle is closed, *error
// is set and *worker is untouched.
bool PlatformStartWorker(const std::string &program, const std::vector<std::string> &arguments, WorkerProcess *worker,
                         std::string *error)
{
    // inputRead, inputWrite, outputRead, outputWrite, reportsRead, reportsWrite
    HANDLE ends[6] = {};
    if (!MakePipe(&ends[0], &ends[1], true) || !MakePipe(&ends[2], &ends[3], false) ||
        !MakePipe(&ends[4], &ends[5], false)) {
        *error = "no pipe: system error " + std::to_string(GetLastError());
        CloseAll(ends);
        return false;
    }
    std::vector<std::string> all = {program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // CreateProcessA wants a writable command line, hence the local string. The program's name
    // goes first, as argv[0].
    std::string commandLine = QuotedCommandLine(all);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ends[0];
    startup.hStdOutput = ends[3];
    startup.hStdError = ends[5];
    PROCESS_INFORMATION process = {};
    // A new process group does not get the console's Ctrl-C.
    BOOL started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                                  nullptr, nullptr, &startup, &process);
    // Kept before the CloseHandle calls, which may replace the last error.
    DWORD startError = GetLastError();
    // The child has its own copies by now. Were these left open, the output and report pipes would
    // not break when the worker exits, and PlatformReadPipes would never report their end. The
    // next worker would inherit them as well.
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
    // Only the process handle is needed later, for waiting, ending and the exit code.
    CloseHandle(process.hThread);
    *worker = WorkerProcess{ToOs(process.hProcess), ToOs(ends[1]), ToOs(ends[2]), ToOs(ends[4])};
    return true;
}

void PlatformKillWorker(const WorkerProcess &worker)
{
    // The exit status is 137, the one a POSIX shell shows for a process ended by SIGKILL.
    if (worker.process != -1)
        TerminateProcess(Handle(worker.process), 128 + 9);
}

bool PlatformWorkerEnded(const WorkerProcess &worker, std::string *how)
{
    // A time-out of 0 makes this a look, not a wait. *how is written only once the process has
    // ended.
    if (worker.process == -1 || WaitForSingleObject(Handle(worker.process), 0) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    GetExitCodeProcess(Handle(worker.process), &code);
    // Exceptions end a process with their NTSTATUS, e.g. 0xC0000005.
    char text[64];
    if (code >= 0xC0000000u)
        std::snprintf(text, sizeof text, "ended by exception 0x%08lX", static_cast<unsigned long>(code));
    else
        std::snprintf(text, sizeof text, "exit status %lu", static_cast<unsigned long>(code));
    *how = text;
    return true;
}

// Closes the process handle alone; the pipes are closed one by one through PlatformClosePipe. The
// -1 makes a second call harmless.
void PlatformReleaseWorker(WorkerProcess *worker)
{
    if (worker->process != -1)
        CloseHandle(Handle(worker->process));
    worker->process = -1;
}

bool PlatformWritePipe(OsHandle pipe, const std::string &text)
{
    DWORD written = 0;
    // A partial write counts as a failure, and so does a pipe already closed.
    return pipe != -1 && WriteFile(Handle(pipe), text.data(), DWORD(text.size()), &written, nullptr) &&
           written == text.size();
}

void PlatformClosePipe(OsHandle *pipe)
{
    if (*pipe != -1)
        CloseHandle(Handle(*pipe));
    *pipe = -1;
}

// Anonymous pipes cannot be waited on together: each is looked at in turn,
// every 10 ms.
void PlatformReadPipes(const std::vector<OsHandle> &pipes, int timeoutMs, std::vector<PipeChunk> *chunks)
{
    // Returns after the first pass that yields a chunk, at the deadline, or on an interrupt. With
    // no pipes given it is a plain wait.
    int64_t deadline = CounterMs() + timeoutMs;
    for (;;) {
        for (size_t i = 0; i < pipes.size(); ++i) {
            DWORD waiting = 0;
            // Peeking fails once the writer's end is closed and the pipe is drained, so the last
            // bytes are delivered before the end is reported.
            if (!PeekNamedPipe(Handle(pipes[i]), nullptr, 0, nullptr, &waiting, nullptr)) {
                chunks->push_back(PipeChunk{i, std::string(), true});
                continue;
            }
            if (waiting == 0)
                continue;
            // Reading no more than the peek found keeps ReadFile from blocking on one worker while
            // others have output.
            std::string bytes(std::min(waiting, kChunkBytes), '\0');
            DWORD got = 0;
            if (ReadFile(Handle(pipes[i]), &bytes[0], DWORD(bytes.size()), &got, nullptr) && got > 0)
                chunks->push_back(PipeChunk{i, bytes.substr(0, got), false});
        }
        if (!chunks->empty() || gInterrupted || CounterMs() >= deadline)
            return;
        Sleep(kPipeStepMs);
    }
}

void PlatformCatchInterrupt()
{
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// Windows has no soft limit of handles to raise.
uint64_t PlatformRaiseOpenFileLimit()
{
    return 0;
}

bool PlatformInterrupted()
{
    return gInterrupted != 0;
}

bool PlatformStdoutIsTerminal()
{
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, which is how redirected output is told from a
    // console.
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool PlatformTerminalSize(int *columns, int *rows)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    // The window is measured, not the scroll-back buffer. Its edges are inclusive: Left 0 and
    // Right 119 make 120 columns.
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return false;
    *columns = info.srWindow.Right - info.srWindow.Left + 1;
    *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    return *columns > 0 && *rows > 0;
}

bool PlatformEnableTerminalControls()
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // The flag is added to the present mode. A console that does not know escape sequences refuses
    // it, and the result is false.
    return GetConsoleMode(out, &mode) && SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void PlatformWriteStdout(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Returns 1 with a line, 0 at the end of input and -1 on an interrupt. A last line without a
// newline still counts as a line.
int PlatformReadOperatorLine(std::string *line)
{
    line->clear();
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // A blocking read on a pipe would not notice the interrupt flag, so a pipe is peeked every 50
    // ms and read only when it has bytes.
    bool pipe = GetFileType(in) == FILE_TYPE_PIPE;
    for (;;) {
        if (gInterrupted)
            return -1;
        if (pipe) {
            DWORD waiting = 0;
            if (!PeekNamedPipe(in, nullptr, 0, nullptr, &waiting, nullptr))
                return line->empty() ? 0 : 1;
            if (waiting == 0) {
                Sleep(50);
                continue;
            }
        }
        char c = 0;
        DWORD got = 0;
        if (!ReadFile(in, &c, 1, &got, nullptr) || got == 0) {
            // Ctrl-C also makes a console read return with nothing, so the flag decides between an
            // interrupt and the end of input.
            if (gInterrupted)
                return -1;
            return line->empty() ? 0 : 1;
        }
        if (c == '\n')
            return 1;
        if (c != '\r')
            *line += c;
    }
}

int64_t PlatformMonotonicMs()
{
    return CounterMs();
}

WallClock PlatformWallClock()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    TIME_ZONE_INFORMATION zone;
    DWORD kind = GetTimeZoneInformation(&zone);
    // Windows defines the bias as UTC minus local time, the reverse of an offset from UTC. A zone
    // Bias of -60 with a DaylightBias of -60 gives -120 in summer, returned as +120 minutes.
    LONG bias = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : zone.StandardBias);
    return WallClock{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, int(-bias)};
}

bool PlatformMakeDirs(const std::string &path)
{
    // Makes each parent in turn, but not the drive's root: for "C:/a/b" it makes "C:/a", then
    // "C:/a/b". Failures are ignored here because a directory may exist already; the attributes at
    // the end decide.
    for (size_t i = 1; i < path.size(); ++i)
        if ((path[i] == '/' || path[i] == '\\') && path[i - 1] != ':')
            CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
    CreateDirectoryA(path.c_str(), nullptr);
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PlatformPathExists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void PlatformRemoveEmptyDir(const std::string &path)
{
    // Windows refuses to remove a directory that has entries, so its contents stay.
    RemoveDirectoryA(path.c_str());
}

std::string PlatformAbsolutePath(const std::string &path)
{
    char full[MAX_PATH * 4];
    DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // When the buffer is too small the call returns the size it needs, so a length outside the
    // buffer means no result and the path is returned as given.
    return length > 0 && length < sizeof full ? std::string(full, length) : path;
}

bool PlatformChangeDir(const std::string &path)
{
    return SetCurrentDirectoryA(path.c_str()) != 0;
}

std::string PlatformSelfPath(const char *argv0)
{
    char path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A truncated name comes back with the full buffer size as its length, and then argv0 is used.
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string(argv0);
}

// Every COM name the system's device name space lists, and every COM1 to
// COM256 it resolves (not every system lists all it knows), in number order.
std::vector<SerialPortInfo> PlatformListPorts()
{
    std::vector<std::string> candidates;
    std::vector<char> names(1 << 20);
    DWORD length = QueryDosDeviceA(nullptr, names.data(), DWORD(names.size()));
    // The names follow one another, each ended by a zero byte, with an empty name after the last.
    // Going through the number turns "com7" into "COM7", so that duplicates compare equal.
    for (const char *name = names.data(); length > 0 && *name != '\0'; name += std::strlen(name) + 1)
        if (_strnicmp(name, "COM", 3) == 0 && IsDigits(name + 3))
            candidates.push_back("COM" + std::to_string(std::atoi(name + 3)));
    for (int number = 1; number <= kMaxComNumber; ++number)
        candidates.push_back("COM" + std::to_string(number));
    std::vector<SerialPortInfo> ports;
    for (const std::string &name : candidates) {
        char target[1024] = {};
        // The candidates overlap, so a name already listed is skipped. One that does not resolve
        // is dropped.
        bool known = std::any_of(ports.begin(), ports.end(), [&](const SerialPortInfo &p) { return p.device == name; });
        if (known || QueryDosDeviceA(name.c_str(), target, sizeof target) == 0)
            continue;
        SerialPortInfo port;
        port.device = name;
        port.description = target;
        ports.push_back(port);
    }
    // Sorted by number, as text order would put COM10 before COM2.
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo &a, const SerialPortInfo &b) {
        return std::atoi(a.device.c_str() + 3) < std::atoi(b.device.c_str() + 3);
    });
    return ports;
}

// Opens the port once more, without sharing, to learn from the system's error why an open failed.
// The port is closed again at once.
std::string PlatformDescribeOpenFailure(const std::string &portName)
{
    std::string path = DevicePathOf(portName);
    HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return "missing: " + portName + " is not known to the system (adapter unplugged, or another name?)";
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return "busy: " + portName + " is in use by another program";
        return "open failed: " + portName + ": system error " + std::to_string(error);
    }
    bool serial = GetFileType(port) == FILE_TYPE_CHAR;
    CloseHandle(port);
    if (!serial)
        return "not a serial port: " + path + " is no serial device";
    return "open failed: " + portName + " opens now; it was busy for a moment or the name was refused";
}

namespace {

// A port whose adapter was pulled answers status requests with one of these.
bool IsGoneError(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_REMOVED ||
           error == ERROR_GEN_FAILURE || error == ERROR_DEV_NOT_EXIST;
}

}  // namespace

// Waits on the worker's standard input, which is the pipe from the station: any bytes mean stop,
// and a broken pipe means the station is gone. The pipe is looked at once even with a time-out of
// 0.
WatchEvent PlatformWatch(int32_t port, int timeoutMs)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    int64_t deadline = CounterMs() + timeoutMs;
    do {
        DWORD waiting = 0;
        if (!PeekNamedPipe(in, nullptr, 0, nullptr, &waiting, nullptr))
            return WatchEvent::ParentGone;
        if (waiting > 0) {
            char buffer[64];
            DWORD got = 0;
            ReadFile(in, buffer, sizeof buffer < waiting ? sizeof buffer : waiting, &got, nullptr);
            return WatchEvent::StopRequested;
        }
        Sleep(kPipeStepMs);
    } while (CounterMs() < deadline);
    DWORD errors = 0;
    // The port is asked only after a quiet wait, so a stop request takes precedence over a lost
    // line. Other errors of the status call are not taken for a loss.
    if (port != -1 && !ClearCommError(reinterpret_cast<HANDLE>(intptr_t(port)), &errors, nullptr) &&
        IsGoneError(GetLastError()))
        return WatchEvent::LineLost;
    return WatchEvent::Nothing;
}

void PlatformWriteReport(const std::string &text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
}

void PlatformExitNow(int status)
{
    // Ends the process without running exit handlers or destructors.
    TerminateProcess(GetCurrentProcess(), UINT(status));
    ExitProcess(UINT(status));
}
