// MakeImage: writes a sample RAM image for a Cortex-M target. The image is a
// vector table (initial MSP, then the reset entry with the Thumb bit) at the
// start of the 0x20050000 page, a few Thumb instructions, and a data pattern
// up to the requested size, so that a misplaced or torn block shows up when
// the target compares its RAM with the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kImageBase = 0x20050000;
constexpr uint32_t kInitialMsp = 0x20030000;
constexpr uint32_t kVectorCount = 16;
constexpr uint32_t kResetOffset = kVectorCount * 4;
constexpr uint32_t kDefaultSize = 6144;  // two download blocks
constexpr uint32_t kMaxSize = 0x20000;

// Reset handler: movs r0, #0; loop: adds r0, #1; b loop.
// Default handler: b . (every other exception ends here).
constexpr uint16_t kResetCode[] = {0x2000, 0x3001, 0xE7FD};
constexpr uint16_t kDefaultHandlerCode[] = {0xE7FE};
constexpr uint32_t kDefaultHandlerOffset = kResetOffset + sizeof kResetCode;
constexpr uint32_t kCodeEnd = kDefaultHandlerOffset + sizeof kDefaultHandlerCode;

void PutWord(std::vector<uint8_t> *image, uint32_t offset, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        (*image)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutHalfwords(std::vector<uint8_t> *image, uint32_t offset, const uint16_t *code, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        (*image)[offset + 2 * i] = static_cast<uint8_t>(code[i]);
        (*image)[offset + 2 * i + 1] = static_cast<uint8_t>(code[i] >> 8);
    }
}

std::vector<uint8_t> BuildImage(uint32_t size)
{
    std::vector<uint8_t> image(size);
    PutWord(&image, 0, kInitialMsp);
    PutWord(&image, 4, (kImageBase + kResetOffset) | 1u);
    for (uint32_t v = 2; v < kVectorCount; v++)
        PutWord(&image, 4 * v, (kImageBase + kDefaultHandlerOffset) | 1u);
    PutHalfwords(&image, kResetOffset, kResetCode, sizeof kResetCode / 2);
    PutHalfwords(&image, kDefaultHandlerOffset, kDefaultHandlerCode, sizeof kDefaultHandlerCode / 2);
    uint32_t pattern = 0x12345678;
    for (uint32_t i = kCodeEnd; i < size; i++) {
        pattern = pattern * 1103515245u + 12345u;
        image[i] = static_cast<uint8_t>(pattern >> 16);
    }
    return image;
}

bool ParseSize(const char *text, uint32_t *size)
{
    char *end = nullptr;
    unsigned long value = std::strtoul(text, &end, 0);
    if (end == text || *end != '\0' || value < kCodeEnd || value > kMaxSize)
        return false;
    *size = static_cast<uint32_t>(value);
    return true;
}

void PrintUsage(FILE *stream)
{
    std::fprintf(stream,
                 "usage: MakeImage [--] FILE [SIZE]\n"
                 "  writes a RAM image for the 0x20050000 page: MSP 0x20030000,\n"
                 "  entry 0x20050041, SIZE bytes (default %u, %u to %u)\n"
                 "  --help  show this text; -- ends the options (for a FILE starting with -)\n",
                 kDefaultSize, kCodeEnd, kMaxSize);
}

struct Arguments {
    const char *path = nullptr;
    const char *size = nullptr;
    bool help = false;
};

// Options come before FILE; anything else starting with '-' is refused, so a
// mistyped option never becomes the name of the file written.
bool ParseArguments(int argc, char **argv, Arguments *arguments)
{
    int next = 1;
    for (; next < argc && argv[next][0] == '-'; next++) {
        if (std::strcmp(argv[next], "--") == 0) {
            next++;
            break;
        }
        if (std::strcmp(argv[next], "--help") == 0 || std::strcmp(argv[next], "-h") == 0) {
            arguments->help = true;
            return true;
        }
        std::fprintf(stderr, "MakeImage: unknown option %s\n", argv[next]);
        return false;
    }
    int left = argc - next;
    if (left < 1 || left > 2)
        return false;
    arguments->path = argv[next];
    arguments->size = left == 2 ? argv[next + 1] : nullptr;
    return true;
}

bool WriteImage(const char *path, const std::vector<uint8_t> &image)
{
    FILE *file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::perror(path);
        return false;
    }
    bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    Arguments arguments;
    uint32_t size = kDefaultSize;
    if (!ParseArguments(argc, argv, &arguments) || (arguments.size != nullptr && !ParseSize(arguments.size, &size))) {
        PrintUsage(stderr);
        return 2;
    }
    if (arguments.help) {
        PrintUsage(stdout);
        return 0;
    }
    if (!WriteImage(arguments.path, BuildImage(size)))
        return 1;
    std::printf("%s: %u bytes, MSP 0x%08x, entry 0x%08x\n", arguments.path, size, kInitialMsp,
                (kImageBase + kResetOffset) | 1u);
    return 0;
}
