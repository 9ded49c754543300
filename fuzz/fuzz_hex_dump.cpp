// WriteHexDump, written piece by piece, against one snprintf per byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console_output.h"

namespace {

// Builds the expected dump in one string, one byte at a time, and aborts when WriteHexDump reports
// failure or its output to a memory stream differs.
std::string ModelDump(const uint8_t *bytes, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; i++) {
        // Two digits, a space and the NUL.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
        text += hex;
        if (i % 16 == 15)
            text += '\n';
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *written = nullptr;
    size_t writtenSize = 0;
    std::FILE *stream = open_memstream(&written, &writtenSize);
    if (stream == nullptr)
        return 0;
    const bool ok = WriteHexDump(stream, data, static_cast<int32_t>(size));
    // Closing brings written and writtenSize up to date, so it comes before the comparison.
    std::fclose(stream);
    const bool same = ok && std::string(written, writtenSize) == ModelDump(data, size);
    std::free(written);
    if (!same)
        std::abort();
    return 0;
}
