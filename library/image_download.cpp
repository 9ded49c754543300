#include "image_download.h"

#include <cstring>
#include <memory>
#include <new>

#include "link_protocol.h"
#include "platform.h"

namespace {

constexpr uint32_t kBlockBytes = 4096;
constexpr uint32_t kPageMask = 0xFFFFF000;
constexpr uint64_t kAddressSpaceEnd = uint64_t{1} << 32;
constexpr uint32_t kEntryWordsBytes = 8;  // initial MSP, then the entry address
// Larger files could not be padded to whole words in 32 bits.
constexpr uint64_t kLargestImageBytes = 0xFFFFFFF0;

struct ImageFile {
    std::unique_ptr<uint8_t[]> bytes;  // padded with zeros to whole words
    uint32_t paddedSize;
};

uint32_t PaddedSize(uint64_t size)
{
    return static_cast<uint32_t>((size + 3) & ~uint64_t{3});
}

uint32_t WordAt(const uint8_t *bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Every byte of the padded image inside the address space from its base;
// else it would wrap round to the bottom of memory.
bool FitsAddressSpace(uint64_t size, const uint8_t *entryWords)
{
    const uint32_t base = WordAt(entryWords + 4) & kPageMask;
    return uint64_t{base} + PaddedSize(size) <= kAddressSpaceEnd;
}

// Reads the whole file into image. The size and the first eight bytes decide
// whether it fits before the rest is held or read.
bool ReadOpenImage(PlatformFile file, uint64_t size, ImageFile *image)
{
    uint8_t entryWords[kEntryWordsBytes] = {};
    if (size < kEntryWordsBytes || size > kLargestImageBytes || !PlatformReadFile(file, entryWords, kEntryWordsBytes) ||
        !FitsAddressSpace(size, entryWords))
        return false;
    image->paddedSize = PaddedSize(size);
    image->bytes.reset(new (std::nothrow) uint8_t[image->paddedSize]());
    if (!image->bytes)
        return false;
    std::memcpy(image->bytes.get(), entryWords, kEntryWordsBytes);
    return PlatformReadFile(file, image->bytes.get() + kEntryWordsBytes,
                            static_cast<uint32_t>(size) - kEntryWordsBytes);
}

// Only a regular file is read; a FIFO, a directory or a device is refused
// without waiting on it, as is a file that cannot be read or held.
bool ReadImageFile(const char *path, ImageFile *image)
{
    PlatformFile file = {};
    uint64_t size = 0;
    if (!PlatformOpenRegularFile(path, &file, &size))
        return false;
    const bool read = ReadOpenImage(file, size, image);
    PlatformCloseFile(file);
    return read;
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
    ImageFile image{};
    if (!ReadImageFile(path, &image))
        return false;
    const uint32_t entryAddress = WordAt(image.bytes.get() + 4);
    entry->entry = entryAddress;
    entry->msp = WordAt(image.bytes.get());
    entry->third = 0;
    return WriteImage(port, image, entryAddress & kPageMask);
}
