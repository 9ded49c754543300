#include "text_utf8.h"

#include <cstdio>

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does
// not start one (overlong forms, surrogates and code points past U+10FFFF
// are invalid).
size_t ValidSequenceLength(std::string_view s, size_t i)
{
    const auto byte = [&](size_t k) {
        return static_cast<unsigned char>(s[k]);
    };
    const unsigned char lead = byte(i);
    if (lead >= 0x01 && lead <= 0x7F)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > s.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

}  // namespace

std::string TextAsUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t length = ValidSequenceLength(bytes, i);
        if (length > 0) {
            out.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(bytes[i]));
        out += hex;
        ++i;
    }
    return out;
}

std::string LogTailAsUtf8(std::string_view log, size_t max_bytes)
{
    if (log.size() <= max_bytes)
        return TextAsUtf8(log);
    size_t start = log.size() - max_bytes;
    // Start at a whole line if one begins within the first KiB of the tail.
    const size_t newline = log.find('\n', start);
    if (newline != std::string_view::npos && newline - start < 1024 && newline + 1 < log.size())
        start = newline + 1;
    return "[... " + std::to_string(start) + " earlier bytes of the log cut ...]\n" + TextAsUtf8(log.substr(start));
}
