/*
 * Builds the text of the live view and hands it back; nothing here prints or keeps state, so the
 * caller remembers how many lines it drew last. Port and state pass through Printable before any
 * colour is added, so the escape sequences in a line are the ones made here.
 */
#include "live_view.h"

#include <cstdio>
#include <cstring>

#include "port_names.h"

namespace {

constexpr int kBarWidth = 20;

std::string Number(int number)
{
    char text[16];
    std::snprintf(text, sizeof text, "[%02d]", number);
    return text;
}

std::string Elapsed(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%6.1f s", seconds);
    return text;
}

// "[#####...............] ~25% (est.)"
std::string ProgressBar(int percent)
{
    // Rounds down: 25 gives 5 marks, 99 gives 19. From 105 up the count of dots would go negative
    // and become a huge size_t.
    int filled = percent * kBarWidth / 100;
    std::string bar = "[" + std::string(size_t(filled), '#') + std::string(size_t(kBarWidth - filled), '.') + "]";
    return bar + " ~" + std::to_string(percent) + "% (est.)";
}

std::string Padded(const std::string &text, size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::string LiveLine(const BoardView &board, size_t portWidth, size_t width)
{
    std::string state = board.state;
    if (board.percent >= 0)
        state += " " + ProgressBar(board.percent);
    std::string head = Number(board.number) + " " + Padded(Printable(ShortPortName(board.port, portWidth)), portWidth) +
                       " " + Elapsed(board.seconds) + "  ";
    // Both widths are unsigned; the comparison keeps the subtraction from wrapping.
    size_t room = width > DisplayWidth(head) ? width - DisplayWidth(head) : 0;
    if (room < 3)
        return ShortenedInTheMiddle(head, width);
    // Cut before colouring, as DisplayWidth would count the escape bytes as columns.
    state = ShortenedInTheMiddle(Printable(state), room);
    for (const char *outcome : {"PASS", "FAIL", "stopped"}) {
        size_t length = std::strlen(outcome);
        // The outcome must be a whole word: "FAIL timeout" is coloured, "FAILED" is not.
        bool starts = state.compare(0, length, outcome) == 0 && (state.size() == length || state[length] == ' ');
        if (board.colour && starts)
            state = OutcomeInColour(outcome) + state.substr(length);
    }
    return head + state;
}

std::string RedrawText(const std::vector<std::string> &lines, size_t linesBefore)
{
    std::string text;
    // Terminals take a count of 0 as 1, so the first draw must not move up.
    if (linesBefore > 0)
        text += "\r\x1b[" + std::to_string(linesBefore) + "A";
    for (const std::string &line : lines)
        text += "\r\x1b[2K" + line + "\n";
    return text;
}

std::string PlainLine(const BoardView &board)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", board.seconds);
    return Number(board.number) + " " + Printable(board.port) + "  " + seconds + "  " + Printable(board.state) + "\n";
}
