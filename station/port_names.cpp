/*
 * Makes names and states fit for file names and for a terminal of limited width. The functions
 * keep no state. Widths on screen count UTF-8 characters by their lead bytes, whereas
 * ShortPortName and the log name's limit count bytes.
 */
#include "port_names.h"

#include <cstdio>

#include "port_name_rules.h"

namespace {

constexpr size_t kMaxPortPart = 150;

}  // namespace

std::string LogFileName(int boardNumber, const std::string &port, const std::string &uid)
{
    std::string part;
    for (char c : port)
        part += IsFileNameChar(c) ? c : '_';
    // Drops leading marks so that "/dev/ttyUSB1" gives "dev_ttyUSB1"; a name with nothing else
    // left becomes "port".
    size_t first = part.find_first_not_of("_.");
    part = first == std::string::npos ? "port" : part.substr(first);
    if (part.size() > kMaxPortPart)
        part = part.substr(part.size() - kMaxPortPart);
    char number[16];
    std::snprintf(number, sizeof number, "%02d", boardNumber);
    return std::string(number) + "_" + part + "_" + (uid.empty() ? "no-uid" : uid) + ".log";
}

std::string Printable(const std::string &text)
{
    std::string shown = text;
    for (char &c : shown) {
        unsigned char byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up stay, so UTF-8 text survives.
        if (byte < 0x20 || byte == 0x7f)
            c = '?';
    }
    return shown;
}

std::string ShortPortName(const std::string &port, size_t width)
{
    if (port.size() <= width)
        return port;
    if (width <= 3)
        return port.substr(port.size() - width);
    // "/dev/ttyUSB0" at width 8 becomes "...yUSB0".
    return "..." + port.substr(port.size() - (width - 3));
}

size_t DisplayWidth(const std::string &text)
{
    size_t width = 0;
    for (char c : text)
        width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return width;
}

std::string ShortenedInTheMiddle(const std::string &text, size_t width)
{
    if (DisplayWidth(text) <= width || width < 3)
        return text;
    // Whole characters on both sides of the mark.
    size_t keep = width - 1, head = (keep + 1) / 2, tail = keep - head;
    // Width 10 keeps 5 characters in front and 4 behind the mark.
    size_t headEnd = 0, columns = 0;
    while (headEnd < text.size() && columns < head)
        columns += (static_cast<unsigned char>(text[headEnd++]) & 0xC0) != 0x80;
    // The count stops on a lead byte; this takes in the rest of that character.
    while (headEnd < text.size() && (static_cast<unsigned char>(text[headEnd]) & 0xC0) == 0x80)
        ++headEnd;
    size_t tailStart = text.size();
    // Going backwards, a character is counted at its lead byte, so the tail never starts inside
    // one. The bound at headEnd prevents overlap.
    for (columns = 0; tailStart > headEnd && columns < tail;)
        columns += (static_cast<unsigned char>(text[--tailStart]) & 0xC0) != 0x80;
    return text.substr(0, headEnd) + "\u2026" + text.substr(tailStart);
}

std::string OutcomeInColour(const std::string &outcome)
{
    const char *colour = outcome == "PASS" ? "32" : outcome == "FAIL" ? "31" : "33";
    return std::string("\x1b[") + colour + "m" + outcome + "\x1b[0m";
}
