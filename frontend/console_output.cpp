// Console output of the front end.
#include "console_output.h"

#include <cstring>

#include "frontend_platform.h"

// Formats text, chip UIDs and memory bytes and writes them to a C stream. A dump is built chunk by
// chunk in one stack buffer, so a long one takes several writes; the printers of whole dumps
// therefore hold the console lock from their first write to the flush. Text that goes out in a
// single fwrite needs no such lock around it.
constexpr int32_t kDumpBytesPerLine = 16;

namespace {

// 64 lines of 16 "xx " and a line feed: the chunk a dump is written in.
constexpr int32_t kDumpLinesPerChunk = 64;
constexpr size_t kDumpLineChars = kDumpBytesPerLine * 3 + 1;
// 64 lines of 49 characters make 3136, the room that 1024 dumped bytes need.
constexpr size_t kDumpChunkChars = kDumpLinesPerChunk * kDumpLineChars;

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexByte(std::string *out, uint8_t byte)
{
    // The high half goes first: 0xA5 gives "a5".
    out->push_back(kHexDigits[byte >> 4]);
    out->push_back(kHexDigits[byte & 0x0F]);
}

// Formats bytes [first, first + count) of a dump into out; returns the
// characters written. The line feed follows byte index i when i mod 16 is 15.
size_t FormatDumpChunk(const uint8_t *bytes, int32_t first, int32_t count, char *out)
{
    size_t used = 0;
    for (int32_t i = first; i < first + count; i++) {
        out[used++] = kHexDigits[bytes[i] >> 4];
        out[used++] = kHexDigits[bytes[i] & 0x0F];
        out[used++] = ' ';
        // A last line short of 16 bytes gets no line feed: 20 bytes give 20 * 3 + 1 = 61
        // characters.
        if (i % kDumpBytesPerLine == kDumpBytesPerLine - 1)
            out[used++] = '\n';
    }
    return used;
}

bool WriteAll(std::FILE *stream, const char *text, size_t length)
{
    return std::fwrite(text, 1, length, stream) == length;
}

}  // namespace

void PrintText(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

bool WriteHexDump(std::FILE *stream, const uint8_t *bytes, int32_t count)
{
    constexpr int32_t kChunkBytes = kDumpLinesPerChunk * kDumpBytesPerLine;
    char chunk[kDumpChunkChars];
    for (int32_t first = 0; first < count; first += kChunkBytes) {
        const int32_t left = count - first;
        const int32_t take = left < kChunkBytes ? left : kChunkBytes;
        // The chunk is filled while the arguments are evaluated, before WriteAll reads it.
        if (!WriteAll(stream, chunk, FormatDumpChunk(bytes, first, take, chunk)))
            return false;
    }
    return true;
}

void PrintHexDump(const uint8_t *bytes, int32_t count)
{
    FrontendLockConsole();
    WriteHexDump(stdout, bytes, count);
    std::fflush(stdout);
    FrontendUnlockConsole();
}

std::string UidBlockText(const uint8_t *uid)
{
    std::string text = "GetUid success:\n";
    for (int i = 0; i < kUidSize; i++)
        AppendHexByte(&text, uid[i]);
    text += "\n\n";
    return text;
}

void PrintMemoryBlock(const uint8_t *bytes, int32_t count)
{
    static constexpr char kHeader[] = "GetMemData success:\n";
    FrontendLockConsole();
    // The array's size counts the terminating NUL, which must not be printed.
    WriteAll(stdout, kHeader, sizeof kHeader - 1);
    WriteHexDump(stdout, bytes, count);
    WriteAll(stdout, "\n\n", 2);
    std::fflush(stdout);
    FrontendUnlockConsole();
}

int32_t VARN_CALL PrintCallback(const char *text)
{
    if (text == nullptr)
        return 0;
    size_t length = std::strlen(text);
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
    return static_cast<int32_t>(length);
}
