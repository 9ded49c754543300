// POSIX side of the operator's console: the terminal on standard output,
// answers on standard input.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "posix_interrupt.h"
#include "processes.h"

namespace {

// The descriptor serves the terminal queries and the stream serves the writes, so both must be
// switched together.
int gScreen = 1;
std::FILE *gScreenStream = stdout;

}  // namespace

void StationScreenToStandardError()
{
    gScreen = 2;
    gScreenStream = stderr;
}

bool StationScreenIsTerminal()
{
    return isatty(gScreen) == 1;
}

bool StationTerminalSize(int *columns, int *rows)
{
    winsize size = {};
    // A terminal may report zero for a size it does not know; that counts as a failure and leaves
    // the outputs untouched.
    if (ioctl(gScreen, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
        return false;
    *columns = size.ws_col;
    *rows = size.ws_row;
    return true;
}

bool StationEnableTerminalControls()
{
    const char *term = std::getenv("TERM");
    return term != nullptr && std::strcmp(term, "dumb") != 0;
}

void StationWriteScreen(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), gScreenStream);
    std::fflush(gScreenStream);
}

bool StationWriteStandardOutput(const std::string &text, std::string *error)
{
    // write() goes past stdio's buffer, so text still waiting there must go out first to keep the
    // order.
    std::fflush(stdout);
    ssize_t written = write(1, text.data(), text.size());
    if (written == ssize_t(text.size()))
        return true;
    *error = written < 0 ? std::strerror(errno) : "a short write";
    return false;
}

namespace {

// One key on a terminal, without its echo or a wait for Enter.
int ReadKey(std::string *line)
{
    termios saved = {};
    tcgetattr(0, &saved);
    termios keys = saved;
    // ISIG stays set, so Ctrl-C still raises its signal instead of arriving as a key.
    keys.c_lflag &= tcflag_t(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &keys);
    int answer = 0;
    for (;;) {
        pollfd waits[2] = {{0, POLLIN, 0}, {PosixInterruptFd(), POLLIN, 0}};
        // The 200 ms limit brings the loop back to the interrupt check even when nothing arrives.
        // EINTR is no failure, as the signal may be the very one checked next.
        if (poll(waits, 2, 200) < 0 && errno != EINTR)
            break;
        if (StationInterrupted()) {
            answer = -1;
            break;
        }
        char c;
        if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        if (read(0, &c, 1) <= 0)
            break;
        if (c == 'q' || c == 'Q' || c == '\n' || c == '\r') {
            *line = c == 'q' || c == 'Q' ? "q" : "";
            answer = 1;
            break;
        }
    }
    // Each exit from the loop is a break, so the saved terminal mode is put back on all of them.
    tcsetattr(0, TCSANOW, &saved);
    return answer;
}

}  // namespace

int StationReadOperatorLine(std::string *line)
{
    line->clear();
    if (isatty(0) == 1)
        return ReadKey(line);
    for (;;) {
        pollfd waits[2] = {{0, POLLIN, 0}, {PosixInterruptFd(), POLLIN, 0}};
        if (poll(waits, 2, 200) < 0 && errno != EINTR)
            return 0;
        if (StationInterrupted())
            return -1;
        if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        char c;
        // Reading one byte at a time leaves whatever follows the newline for the next call.
        ssize_t got = read(0, &c, 1);
        // An unfinished last line still counts as an answer; 0 is returned only when nothing was
        // collected.
        if (got <= 0)
            return line->empty() ? 0 : 1;
        if (c == '\n')
            return 1;
        *line += c;
    }
}
