// Console output of the front end.
#include "console_output.h"

#include <cstdio>
#include <cstring>

constexpr int32_t kDumpBytesPerLine = 16;

namespace {

void AppendHexByte(std::string *out, uint8_t byte)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    out->push_back(kDigits[byte >> 4]);
    out->push_back(kDigits[byte & 0x0F]);
}

}  // namespace

void PrintText(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string HexDumpText(const uint8_t *bytes, int32_t count)
{
    std::string text;
    for (int32_t i = 0; i < count; i++) {
        AppendHexByte(&text, bytes[i]);
        text.push_back(' ');
        if (i % kDumpBytesPerLine == kDumpBytesPerLine - 1)
            text.push_back('\n');
    }
    return text;
}

void PrintHexDump(const uint8_t *bytes, int32_t count)
{
    PrintText(HexDumpText(bytes, count));
}

std::string UidBlockText(const uint8_t *uid)
{
    std::string text = "GetUid success:\n";
    for (int i = 0; i < kUidSize; i++)
        AppendHexByte(&text, uid[i]);
    text += "\n\n";
    return text;
}

std::string MemoryBlockText(const uint8_t *bytes, int32_t count)
{
    return "GetMemData success:\n" + HexDumpText(bytes, count) + "\n\n";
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
