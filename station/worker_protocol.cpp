/*
 * Turns the messages between the station and its worker processes into text and back: argument
 * words for the start, then one line per message in either direction. Each Format function has a
 * Parse function as its counterpart. Free text goes through EscapeReportText on the way out and
 * UnescapeReportText on the way in; both rely on IsPlain, so they agree on which bytes stand for
 * themselves. Nothing is kept between calls.
 */
#include "worker_protocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kPrefix[] = "@varnline ";

struct KindName {
    ReportKind kind;
    const char *name;
};

// One table serves both ways: FormatReport looks up the word of a kind, ParseReport the kind of a
// word. ReportKind::None is absent, so it formats as an empty string and no line parses to it.
constexpr KindName kKindNames[] = {
    {ReportKind::Open, "open"}, {ReportKind::Uid, "uid"},     {ReportKind::Burn, "burn"},
    {ReportKind::Lost, "lost"}, {ReportKind::Setup, "setup"}, {ReportKind::Done, "done"},
};

// The backslash is not plain because it starts an escape: sent as it is, the four characters \x41
// would come back as the letter A.
bool IsPlain(unsigned char byte)
{
    return byte >= 0x20 && byte < 0x7f && byte != '\\';
}

// Lower case only, matching the digits EscapeReportText writes: \x0a is accepted, \x0A is not.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

// Every byte that is not plain printable ASCII, and the backslash, goes as
// \xHH: no byte of a port name or a reply can end the line or start
// another report.
std::string EscapeReportText(const std::string &text)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string escaped;
    for (char c : text) {
        // Without the cast a byte such as 0xe9 may be negative as a char, and the shift below
        // would index outside kDigits.
        unsigned char byte = static_cast<unsigned char>(c);
        if (IsPlain(byte)) {
            escaped += c;
            continue;
        }
        escaped += "\\x";
        escaped += kDigits[byte >> 4];
        escaped += kDigits[byte & 0xF];
    }
    return escaped;
}

// On false, text holds whatever was decoded before the bad byte, so callers must go by the return
// value.
bool UnescapeReportText(const std::string &escaped, std::string *text)
{
    text->clear();
    for (size_t i = 0; i < escaped.size(); ++i) {
        unsigned char byte = static_cast<unsigned char>(escaped[i]);
        if (IsPlain(byte)) {
            *text += escaped[i];
            continue;
        }
        // i + 3 is the escape's last digit and must lie inside the string. A raw control or
        // non-ASCII byte is refused here too.
        if (byte != '\\' || i + 3 >= escaped.size() || escaped[i + 1] != 'x')
            return false;
        int high = HexValue(escaped[i + 2]), low = HexValue(escaped[i + 3]);
        if (high < 0 || low < 0)
            return false;
        *text += char(high * 16 + low);
        // Three steps here and one from the loop pass the four characters of the escape.
        i += 3;
    }
    return true;
}

std::vector<std::string> FormatWorkerArguments(const WorkerArguments &arguments)
{
    std::vector<std::string> words = {arguments.burn ? "burn" : "uid", arguments.runDir, arguments.port};
    if (arguments.burn)
        words.push_back(arguments.image);
    return words;
}

bool ParseWorkerArguments(const std::vector<std::string> &words, WorkerArguments *arguments)
{
    bool burn = words.size() == 4 && words[0] == "burn";
    if (!burn && !(words.size() == 3 && words[0] == "uid"))
        return false;
    *arguments = WorkerArguments{burn, words[1], words[2], burn ? words[3] : ""};
    return true;
}

std::string FormatParentMessage(const ParentMessage &message)
{
    if (message.kind == ParentMessageKind::Stop)
        return "stop\n";
    if (message.kind != ParentMessageKind::GoAhead)
        return "";
    if (message.image.empty())
        return "go-ahead\n";
    return "go-ahead " + EscapeReportText(message.image) + "\n";
}

bool ParseParentMessage(const std::string &line, ParentMessage *message)
{
    std::string text = !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
    *message = ParentMessage{};
    if (text == "stop") {
        message->kind = ParentMessageKind::Stop;
        return true;
    }
    if (text == "go-ahead") {
        message->kind = ParentMessageKind::GoAhead;
        return true;
    }
    std::string image;
    // The comparison comes first, so substr(9) runs only on a text that has nine characters. An
    // empty image is refused, since FormatParentMessage writes the bare go-ahead for it.
    if (text.compare(0, 9, "go-ahead ") != 0 || !UnescapeReportText(text.substr(9), &image) || image.empty())
        return false;
    message->kind = ParentMessageKind::GoAhead;
    message->image = image;
    return true;
}

std::string FormatReport(const WorkerReport &report)
{
    for (const KindName &kind : kKindNames) {
        if (kind.kind == report.kind) {
            std::string line = std::string(kPrefix) + kind.name + " " + std::to_string(report.code);
            if (!report.text.empty())
                line += " " + EscapeReportText(report.text);
            return line + "\n";
        }
    }
    return "";
}

bool ParseReport(const std::string &line, WorkerReport *report)
{
    // sizeof counts the closing NUL as well: 11 - 1 = 10.
    size_t prefixLength = sizeof kPrefix - 1;
    if (line.compare(0, prefixLength, kPrefix) != 0)
        return false;
    size_t nameEnd = line.find(' ', prefixLength);
    if (nameEnd == std::string::npos)
        return false;
    std::string name = line.substr(prefixLength, nameEnd - prefixLength);
    const char *codeText = line.c_str() + nameEnd + 1;
    char *codeEnd = nullptr;
    errno = 0;
    long code = std::strtol(codeText, &codeEnd, 10);
    // There must be a number, and it must end at a space, the line feed or the end: "12x" is
    // refused. The range makes the cast to int below keep the value.
    if (codeEnd == codeText || errno != 0 || (*codeEnd != '\0' && *codeEnd != ' ' && *codeEnd != '\n') ||
        code < -1000000 || code > 1000000)
        return false;
    for (const KindName &kind : kKindNames) {
        if (name == kind.name) {
            report->kind = kind.kind;
            report->code = int(code);
            std::string text = *codeEnd == ' ' ? std::string(codeEnd + 1) : std::string();
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            // Kind and code are already set when the text proves badly escaped, so report means
            // nothing unless this returns true.
            return UnescapeReportText(text, &report->text);
        }
    }
    return false;
}
