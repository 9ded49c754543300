// Win32 side of the worker's platform: its standard input and error.
#include <windows.h>

#include "clock.h"
#include "worker_platform.h"

namespace {

// The pipe is peeked at rather than waited on, so a parent's message can lie unseen for about this
// long.
constexpr DWORD kPipeStepMs = 10;

// A port whose adapter was pulled answers status requests with one of these.
bool IsGoneError(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_REMOVED ||
           error == ERROR_GEN_FAILURE || error == ERROR_DEV_NOT_EXIST;
}

}  // namespace

WatchEvent StationWatch(int32_t port, int timeoutMs, std::string *input)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    int64_t deadline = StationMonotonicMs() + timeoutMs;
    // Tested at the end, so even a timeout of 0 looks at the pipe once.
    do {
        DWORD waiting = 0;
        if (!PeekNamedPipe(in, nullptr, 0, nullptr, &waiting, nullptr))
            return WatchEvent::ParentGone;
        if (waiting > 0) {
            char buffer[256];
            DWORD got = 0;
            // Reached only with bytes waiting, so the read does not hold the loop past its
            // deadline.
            if (!ReadFile(in, buffer, sizeof buffer < waiting ? sizeof buffer : waiting, &got, nullptr) || got == 0)
                return WatchEvent::ParentGone;
            input->append(buffer, got);
            return WatchEvent::Input;
        }
        Sleep(kPipeStepMs);
    } while (StationMonotonicMs() < deadline);
    DWORD errors = 0;
    // The port is asked only after a wait without input. A failure outside IsGoneError's codes is
    // not taken for a lost line.
    if (port != -1 && !ClearCommError(reinterpret_cast<HANDLE>(intptr_t(port)), &errors, nullptr) &&
        IsGoneError(GetLastError()))
        return WatchEvent::LineLost;
    return WatchEvent::Nothing;
}

void StationWriteReport(const std::string &text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
}

void StationExitNow(int status)
{
    // Ends the process without running the libraries' detach code, which a thread still inside a
    // library call could hold up.
    TerminateProcess(GetCurrentProcess(), UINT(status));
    ExitProcess(UINT(status));
}

void StationSleepMs(int ms)
{
    Sleep(DWORD(ms));
}
