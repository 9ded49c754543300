// MakeImage: writes a sample RAM image for a Cortex-M target, or with
// --from the raw image converted from a firmware build's ELF or Intel HEX
// file. The sample is a vector table (initial MSP, then the reset entry with
// the Thumb bit) at the start of the 0x20050000 page, a few Thumb
// instructions, and a data pattern up to the requested size, so that a
// misplaced or torn block shows up when the target compares its RAM with the
// file.
#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "firmware_file.h"
#include "varn_version.h"

namespace {

constexpr uint32_t kImageBase = 0x20050000;
constexpr uint32_t kInitialMsp = 0x20030000;
constexpr uint32_t kVectorCount = 16;
constexpr uint32_t kResetOffset = kVectorCount * 4;
constexpr uint32_t kDefaultSize = 6144;  // two download blocks
constexpr uint32_t kMaxSize = 0x20000;
// Largest firmware file read and largest image converted from it.
constexpr uint64_t kFromLimit = 16 * 1024 * 1024;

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

enum Choice : int {
    kChoiceHelp = 'h',
    kChoiceVersion = 'V',
    kChoiceFrom = 256,
};

// One entry per option: getopt_long's table and the help are made from it.
struct OptionEntry {
    const char *name;
    char shortName;
    const char *valueName;  // null: takes no value
    int code;
    const char *help;
};

constexpr OptionEntry kOptions[] = {
    {"from", 0, "FIRMWARE", kChoiceFrom, "write the raw image converted from an ELF or Intel HEX file"},
    {"help", 'h', nullptr, kChoiceHelp, "show this text"},
    {"version", 'V', nullptr, kChoiceVersion, "show the version"},
};

constexpr size_t kHelpColumn = 24;

void PrintUsage(FILE *stream)
{
    std::fprintf(stream,
                 "usage: MakeImage [options] [--] FILE [SIZE]\n"
                 "       MakeImage --from FIRMWARE [--] FILE\n"
                 "  writes a RAM image for the 0x20050000 page: MSP 0x20030000,\n"
                 "  entry 0x20050041, SIZE bytes (default %u, %u to %u); or, with\n"
                 "  --from, the image of FIRMWARE (up to 16 MiB), placed by its entry word\n",
                 kDefaultSize, kCodeEnd, kMaxSize);
    for (const OptionEntry &entry : kOptions) {
        std::string left = entry.shortName != 0 ? std::string("  -") + entry.shortName + ", --" : "      --";
        left += entry.name;
        if (entry.valueName != nullptr)
            left += std::string(" ") + entry.valueName;
        left.resize(left.size() < kHelpColumn ? kHelpColumn : left.size() + 1, ' ');
        std::fprintf(stream, "%s%s\n", left.c_str(), entry.help);
    }
    std::fprintf(stream, "  --opt=value works too; -- ends the options (for a FILE starting with -)\n");
}

struct Arguments {
    const char *path = nullptr;
    const char *size = nullptr;
    const char *from = nullptr;
    bool help = false;
    bool version = false;
};

std::vector<option> LongOptions()
{
    std::vector<option> options;
    for (const OptionEntry &entry : kOptions)
        options.push_back(
            {entry.name, entry.valueName != nullptr ? required_argument : no_argument, nullptr, entry.code});
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

// '+': options come before FILE; ':': a missing value is told apart.
std::string ShortOptions()
{
    std::string shortOptions = "+:";
    for (const OptionEntry &entry : kOptions)
        if (entry.shortName != 0)
            shortOptions += std::string(1, entry.shortName) + (entry.valueName != nullptr ? ":" : "");
    return shortOptions;
}

// What getopt_long refused, in one line on standard error.
void ReportRefusal(int code, char **argv)
{
    const std::string given = argv[optind - 1];
    if (code == ':')
        std::fprintf(stderr, "MakeImage: missing value for %s\n", given.c_str());
    else if (given.compare(0, 2, "--") != 0)
        std::fprintf(stderr, "MakeImage: unknown option -%c\n", optopt);
    else if (optopt != 0)
        std::fprintf(stderr, "MakeImage: %s takes no value\n", given.substr(0, given.find('=')).c_str());
    else
        std::fprintf(stderr, "MakeImage: unknown option %s\n", given.c_str());
}

// Every option is parsed before any is acted on, so a mistyped one (even
// after -h) is refused and never becomes the name of the file written.
bool ParseArguments(int argc, char **argv, Arguments *arguments)
{
    const std::vector<option> longOptions = LongOptions();
    const std::string shortOptions = ShortOptions();
    opterr = 0;
    for (int code; (code = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1;) {
        if (code == kChoiceHelp)
            arguments->help = true;
        else if (code == kChoiceVersion)
            arguments->version = true;
        else if (code == kChoiceFrom)
            arguments->from = optarg;
        else {
            ReportRefusal(code, argv);
            return false;
        }
    }
    if (arguments->help || arguments->version)
        return true;
    const int left = argc - optind;
    if (left < 1 || left > (arguments->from != nullptr ? 1 : 2))
        return false;
    arguments->path = argv[optind];
    arguments->size = left == 2 ? argv[optind + 1] : nullptr;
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

// The whole of a regular file within kFromLimit; a FIFO or a device is
// refused before it is opened, so nothing waits on it.
bool ReadFirmware(const char *path, std::vector<uint8_t> *bytes)
{
    std::error_code failure;
    const std::filesystem::file_status status = std::filesystem::status(path, failure);
    if (failure || status.type() != std::filesystem::file_type::regular) {
        std::fprintf(stderr, "MakeImage: %s: %s\n", path, failure ? failure.message().c_str() : "not a regular file");
        return false;
    }
    const uintmax_t size = std::filesystem::file_size(path, failure);
    if (failure || size > kFromLimit) {
        std::fprintf(stderr, "MakeImage: %s: %s\n", path, failure ? failure.message().c_str() : "larger than 16 MiB");
        return false;
    }
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::perror(path);
        return false;
    }
    bytes->resize(static_cast<size_t>(size));
    const bool read = std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size() && std::fgetc(file) == EOF;
    std::fclose(file);
    if (!read)
        std::fprintf(stderr, "MakeImage: %s: not read whole\n", path);
    return read;
}

int WriteConverted(const Arguments &arguments)
{
    std::vector<uint8_t> bytes;
    if (!ReadFirmware(arguments.from, &bytes))
        return 1;
    const FirmwareImage image = ConvertFirmwareFile(bytes, kFromLimit);
    if (!image.ok) {
        std::fprintf(stderr, "MakeImage: %s (%s): %s\n", arguments.from, image.format.c_str(), image.error.c_str());
        return 1;
    }
    if (!WriteImage(arguments.path, image.raw))
        return 1;
    const uint8_t *word = image.raw.data();
    const uint32_t msp = word[0] | word[1] << 8 | word[2] << 16 | static_cast<uint32_t>(word[3]) << 24;
    const uint32_t entry = word[4] | word[5] << 8 | word[6] << 16 | static_cast<uint32_t>(word[7]) << 24;
    std::printf("%s: %zu bytes at 0x%08x from %s (%s), MSP 0x%08x, entry 0x%08x\n", arguments.path, image.raw.size(),
                image.base, arguments.from, image.format.c_str(), msp, entry);
    return 0;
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
    if (arguments.version) {
        std::printf("MakeImage %s\n", VARN_VERSION);
        return 0;
    }
    if (arguments.from != nullptr)
        return WriteConverted(arguments);
    if (!WriteImage(arguments.path, BuildImage(size)))
        return 1;
    std::printf("%s: %u bytes, MSP 0x%08x, entry 0x%08x\n", arguments.path, size, kInitialMsp,
                (kImageBase + kResetOffset) | 1u);
    return 0;
}
