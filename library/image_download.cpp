#include "image_download.h"

#include <cstdio>
#include <memory>
#include <new>

#include "link_protocol.h"

namespace {

constexpr uint32_t kBlockBytes = 4096;
constexpr uint32_t kPageMask = 0xFFFFF000;
constexpr uint64_t kAddressSpaceEnd = uint64_t{1} << 32;
constexpr long kEntryWordsBytes = 8;  // initial MSP, then the entry address

struct ImageFile {
    std::unique_ptr<uint8_t[]> bytes;  // padded with zeros to whole words
    uint32_t paddedSize;
};

uint32_t WordAt(const uint8_t *bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads the whole file; false when it cannot be opened, read or held, or
// has no entry and MSP words.
bool ReadImageFile(std::FILE *file, ImageFile *image)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return false;
    const long size = std::ftell(file);
    if (size < kEntryWordsBytes || static_cast<unsigned long>(size) > 0xFFFFFFF0UL)
        return false;
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    const uint32_t fileSize = static_cast<uint32_t>(size);
    image->paddedSize = (fileSize + 3) & ~uint32_t{3};
    image->bytes.reset(new (std::nothrow) uint8_t[image->paddedSize]());
    if (!image->bytes)
        return false;
    return std::fread(image->bytes.get(), 1, fileSize, file) == fileSize;
}

// One block, tried twice at most.
bool WriteBlock(PortHandle port, const uint8_t *data, uint32_t address, uint32_t byteCount)
{
    return WriteMem(port, data, address, byteCount) || WriteMem(port, data, address, byteCount);
}

// Full blocks stop at the first block that fails twice; the remainder is
// still written. True when every block arrived.
bool WriteImage(PortHandle port, const ImageFile &image, uint32_t base)
{
    const uint32_t fullBlocks = image.paddedSize / kBlockBytes;
    bool allWritten = true;
    for (uint32_t i = 0; i < fullBlocks && allWritten; ++i)
        allWritten = WriteBlock(port, image.bytes.get() + i * kBlockBytes, base + i * kBlockBytes, kBlockBytes);
    const uint32_t remainder = image.paddedSize - fullBlocks * kBlockBytes;
    if (remainder != 0 &&
        !WriteBlock(port, image.bytes.get() + fullBlocks * kBlockBytes, base + fullBlocks * kBlockBytes, remainder))
        allWritten = false;
    return allWritten;
}

}  // namespace

bool DownloadImage(const char *path, PortHandle port, ImageEntry *entry)
{
    if (path == nullptr || entry == nullptr)
        return false;
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    ImageFile image{};
    const bool read = ReadImageFile(file, &image);
    std::fclose(file);
    if (!read)
        return false;

    const uint32_t entryAddress = WordAt(image.bytes.get() + 4);
    const uint32_t base = entryAddress & kPageMask;
    if (base + static_cast<uint64_t>(image.paddedSize) > kAddressSpaceEnd)
        return false;  // would wrap round to the bottom of memory
    entry->entry = entryAddress;
    entry->msp = WordAt(image.bytes.get());
    entry->third = 0;
    return WriteImage(port, image, base);
}
