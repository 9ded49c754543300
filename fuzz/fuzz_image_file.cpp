// The image reader on arbitrary files, loading into the chip model on the
// virtual clock. An image that fits the model's RAM and reports success must
// be in RAM byte for byte, its pad bytes zero.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "chip_model.h"
#include "image_download.h"
#include "link_protocol.h"
#include "platform_sim.h"
#include "serial_line.h"

namespace {

constexpr char kDevice[] = "/sim/fuzz-image";
constexpr uint32_t kRamBase = 0x20000000;
constexpr uint32_t kRamSize = 0x10000;
char gImagePath[64] = "/tmp/varn-fuzz-file-XXXXXX";

void ChipReceiveBytes(void *chip, const uint8_t *data, size_t count, uint64_t sendTimeUs)
{
    ChipReceive(static_cast<ChipModel *>(chip), data, count, sendTimeUs);
}

size_t ChipTransmitBytes(void *chip, uint64_t nowUs, uint8_t *out, size_t capacity)
{
    return ChipTransmit(static_cast<ChipModel *>(chip), nowUs, out, capacity);
}

bool WriteFile(const uint8_t *data, size_t size)
{
    std::FILE *file = std::fopen(gImagePath, "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

uint32_t WordAt(const uint8_t *bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void CheckLoaded(const ChipModel *chip, const uint8_t *data, size_t size, const ImageEntry &entry)
{
    if (entry.msp != WordAt(data) || entry.entry != WordAt(data + 4) || entry.third != 0)
        std::abort();
    const uint32_t base = entry.entry & 0xFFFFF000;
    const uint32_t padded = static_cast<uint32_t>((size + 3) / 4 * 4);
    if (base < kRamBase || base - kRamBase + uint64_t{padded} > kRamSize)
        return;
    std::vector<uint8_t> expected(data, data + size);
    expected.resize(padded, 0);
    if (ChipPeekBytes(chip, base, padded) != expected)
        std::abort();
}

void RemoveFile()
{
    unlink(gImagePath);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const int fd = mkstemp(gImagePath);
    if (fd < 0 || std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    close(fd);
    std::atexit(RemoveFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!WriteFile(data, size))
        return 0;
    ChipConfig config;
    config.baud = 0;
    config.ramBase = kRamBase;
    config.ramSize = kRamSize;
    ChipModel *chip = ChipCreate(config);
    SimAddDevice(kDevice, SimPeer{chip, ChipReceiveBytes, ChipTransmitBytes, nullptr});
    const PortHandle port = SerialOpen(kDevice);
    // The bridge takes memory writes only in debug mode, as in a burn.
    if (!EnterDebugMode(port))
        std::abort();
    ImageEntry entry = {0x200507D5, 0x200236F8, 0};
    const ImageEntry before = entry;
    if (DownloadImage(gImagePath, port, &entry))
        CheckLoaded(chip, data, size, entry);
    else if (size < 8 && (entry.entry != before.entry || entry.msp != before.msp))
        std::abort();  // a file with no entry words leaves the entry alone
    SerialClose(port);
    SimRemoveDevice(kDevice);
    ChipDestroy(chip);
    return 0;
}
