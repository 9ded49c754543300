// Command-line number parsing.
#include "number_parse.h"

#include <cstring>

namespace {

// Digit value in the given base, or -1 for any other byte.
int DigitValue(unsigned char c, uint32_t base)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsSkipped(unsigned char c, uint32_t base)
{
    return c == ' ' || (base == 10 && (c == '\n' || c == '\r'));
}

int32_t ParseBackwards(const char *text, uint32_t base)
{
    if (text == nullptr)
        return 0;
    // Unsigned, so that overflow wraps as defined instead of being undefined behaviour.
    uint32_t sum = 0;
    uint32_t weight = 1;
    for (size_t i = std::strlen(text); i > 0; i--) {
        unsigned char c = static_cast<unsigned char>(text[i - 1]);
        if (IsSkipped(c, base))
            continue;
        int digit = DigitValue(c, base);
        // The "x" of "0x1F" stops the scan here, after F gave 15 and 1 gave 16, so the sum is 31.
        if (digit < 0)
            break;
        sum += static_cast<uint32_t>(digit) * weight;
        // After eight hex digits the weight has wrapped to 0, so digits further left add nothing.
        weight *= base;
    }
    // "0xFFFFFFFF" comes back as -1.
    return static_cast<int32_t>(sum);
}

}  // namespace

int32_t ParseHex(const char *text)
{
    return ParseBackwards(text, 16);
}

int32_t ParseDec(const char *text)
{
    return ParseBackwards(text, 10);
}

int32_t ParseNumber(const char *text)
{
    // The prefix may stand anywhere in the text, but only with a small x.
    if (text != nullptr && std::strstr(text, "0x") != nullptr)
        return ParseHex(text);
    return ParseDec(text);
}
