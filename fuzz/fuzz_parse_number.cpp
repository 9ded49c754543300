// ParseNumber against a model of its own: the text's trailing run of digits
// and skipped characters decides, and only its last eight hex digits or its
// decimal value modulo 2^32 matter.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "number_parse.h"

namespace {

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsDecDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The digits of the text's tail, skipped characters left out.
std::string TailDigits(const std::string &text, bool hex)
{
    std::string digits;
    size_t end = text.size();
    while (end > 0) {
        const char c = text[end - 1];
        const bool skipped = c == ' ' || (!hex && (c == '\n' || c == '\r'));
        if (!skipped && !(hex ? IsHexDigit(c) : IsDecDigit(c)))
            break;
        if (!skipped)
            digits.insert(digits.begin(), c);
        end--;
    }
    return digits;
}

int32_t ModelParse(const std::string &text)
{
    const bool hex = text.find("0x") != std::string::npos;
    const std::string digits = TailDigits(text, hex);
    if (hex) {
        const std::string last = digits.size() > 8 ? digits.substr(digits.size() - 8) : digits;
        return static_cast<int32_t>(static_cast<uint32_t>(last.empty() ? 0 : std::strtoul(last.c_str(), nullptr, 16)));
    }
    uint32_t value = 0;
    for (char c : digits)
        value = value * 10u + static_cast<uint32_t>(c - '0');
    return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A command-line argument ends at its first NUL.
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string argument = text.substr(0, text.find('\0'));
    if (ParseNumber(argument.c_str()) != ModelParse(argument))
        std::abort();
    return 0;
}
