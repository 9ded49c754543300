// Win32 side of the operator's console.
#include <windows.h>

#include <cstdio>

#include "console.h"
#include "processes.h"

namespace {

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
constexpr DWORD ENABLE_VIRTUAL_TERMINAL_PROCESSING = 0x0004;
#endif

// This is the identifier GetStdHandle takes, not a handle; the handle is looked up at each use.
DWORD gScreen = STD_OUTPUT_HANDLE;
std::FILE *gScreenStream = stdout;

}  // namespace

void StationScreenToStandardError()
{
    gScreen = STD_ERROR_HANDLE;
    gScreenStream = stderr;
}

bool StationScreenIsTerminal()
{
    DWORD mode = 0;
    // The call fails for a handle that is not a console, so a redirected screen gives false.
    return GetConsoleMode(GetStdHandle(gScreen), &mode) != 0;
}

bool StationTerminalSize(int *columns, int *rows)
{
    // The visible window is measured, not the whole scroll buffer. Its edges are inclusive, hence
    // the + 1: Left 0 and Right 119 make 120 columns.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(gScreen), &info))
        return false;
    *columns = info.srWindow.Right - info.srWindow.Left + 1;
    *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    return *columns > 0 && *rows > 0;
}

bool StationEnableTerminalControls()
{
    HANDLE out = GetStdHandle(gScreen);
    DWORD mode = 0;
    return GetConsoleMode(out, &mode) && SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void StationWriteScreen(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), gScreenStream);
    std::fflush(gScreenStream);
}

bool StationWriteStandardOutput(const std::string &text, std::string *error)
{
    // WriteFile goes past stdio's buffer, so earlier text must be flushed first to stay in order.
    std::fflush(stdout);
    DWORD written = 0;
    if (WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr) &&
        written == text.size())
        return true;
    *error = "system error " + std::to_string(GetLastError());
    return false;
}

namespace {

// One key in the console, without its echo or a wait for Enter.
int ReadKey(HANDLE in, DWORD mode, std::string *line)
{
    // Processed input is left as it was, so this change does not turn Ctrl-C into an ordinary key.
    SetConsoleMode(in, mode & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    int answer = 0;
    for (;;) {
        if (StationInterrupted()) {
            answer = -1;
            break;
        }
        if (WaitForSingleObject(in, 200) != WAIT_OBJECT_0)
            continue;
        char c = 0;
        DWORD got = 0;
        if (!ReadFile(in, &c, 1, &got, nullptr) || got == 0) {
            // Ctrl-C can end a console read with no data, so the flag is asked before this is
            // taken as end of input.
            answer = StationInterrupted() ? -1 : 0;
            break;
        }
        if (c == 'q' || c == 'Q' || c == '\n' || c == '\r') {
            *line = c == 'q' || c == 'Q' ? "q" : "";
            answer = 1;
            break;
        }
    }
    SetConsoleMode(in, mode);
    return answer;
}

}  // namespace

int StationReadOperatorLine(std::string *line)
{
    line->clear();
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(in, &mode))
        return ReadKey(in, mode, line);
    bool pipe = GetFileType(in) == FILE_TYPE_PIPE;
    for (;;) {
        if (StationInterrupted())
            return -1;
        // ReadFile on an empty pipe would block and keep the loop from seeing an interrupt, so the
        // pipe is peeked first and tried again every 50 ms.
        if (pipe) {
            DWORD waiting = 0;
            // The peek fails once the other end is closed and the data used up; a line begun by
            // then is still an answer.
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
            if (StationInterrupted())
                return -1;
            return line->empty() ? 0 : 1;
        }
        if (c == '\n')
            return 1;
        // Dropping CR makes a CR LF line give the same answer as an LF line.
        if (c != '\r')
            *line += c;
    }
}
